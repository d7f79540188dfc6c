// The product's shared precompiled header (see the top-level CMakeLists.txt).
