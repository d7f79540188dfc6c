// Compiled once so that the test programs can share its precompiled header
// (GoogleTest and the standard library headers most tests include).
