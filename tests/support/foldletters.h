// Letters that a case-blind compare of names on Windows takes as one
// although their upper case does not lead back to them (final sigma, the
// micro sign, the Greek symbol forms, the title-case digraphs, the long s
// with dot above): each with the two other spellings it compares equal to.
// The client's fold and the test server's are both checked against it.
#pragma once

namespace vldtest {

struct JoinedLetter {
  const char *odd, *lower, *upper;
};

inline constexpr JoinedLetter kJoinedLetters[] = {
    {"ς", "σ", "Σ"}, {"µ", "μ", "Μ"}, {"ϐ", "β", "Β"}, {"ϑ", "θ", "Θ"}, {"ϕ", "φ", "Φ"},
    {"ϖ", "π", "Π"}, {"ϰ", "κ", "Κ"}, {"ϱ", "ρ", "Ρ"}, {"ϵ", "ε", "Ε"}, {"ǅ", "ǆ", "Ǆ"},
    {"ǈ", "ǉ", "Ǉ"}, {"ǋ", "ǌ", "Ǌ"}, {"ǲ", "ǳ", "Ǳ"}, {"ẛ", "ṡ", "Ṡ"},
};

} // namespace vldtest
