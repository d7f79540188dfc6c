// Console password entry: one line read key by key from the console without
// echo, a star shown for each character, with backspace, left and right
// arrows and End for editing. The line lives in one work buffer that the
// caller copies at once and then has wiped.
#pragma once

#include <cstddef>

constexpr size_t S_PROMPT_BUFFER = 2048;
constexpr size_t S_PROMPT_MAX_TEXT = 128;

// Writes the prompt to standard error and reads one line; the text stays in
// the work buffer until S_WipePromptBuffer or the next call. NULL when the
// keyboard ended (or there is none) before Enter.
const char *S_PromptPassword(const char *prompt);
void S_WipePromptBuffer();
