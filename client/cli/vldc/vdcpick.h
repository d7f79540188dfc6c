// The pick list of RESTORE, RETRIEVE and DELETE ARCHIVE with PICK: the
// restore list shown as a numbered, scrollable table on a cleared screen.
// The user marks entries with short typed commands; an entry not marked is
// flagged done, which the engine skips. Modes: 0 restore, 1 retrieve, 2
// archive deletion.
#pragma once

#include <cstddef>
#include <cstdint>

struct restObj;
struct restRequest;

constexpr int VDC_PICK_MAX_OFFSET = 1054;
constexpr size_t VDC_PICK_SIZE_FIELD = 13;

// 1 when the user confirmed, 0 when cancelled, the list was empty or the
// console too small.
int vdcPickList(restObj *ctx, restRequest *req, const char *fsName, int mode);
// Sorts the list by name and deselects every entry; the number of entries.
uint32_t vdcPickInit(restObj *ctx, restRequest *req);
// action 0 deselect, 1 select, 2 toggle; numbers outside the list are ignored.
void vdcPickMark(restObj *ctx, long number, int action);
int vdcPickShow(restObj *ctx, restRequest *req, int mode, const char *fsName, long first, int lines, int width,
                int offset);
// 1 when the entry is selected; an empty text for a number outside the list.
int vdcPickLine(restObj *ctx, restRequest *req, int mode, char *out, size_t size, const char *fsName, long number);
// The 13-character size field (and its terminator) of entry index.
void vdcPickSizeText(restObj *ctx, uint32_t index, char *out);
void vdcPickSizeOf(uint64_t bytes, char *out);
// The part of text from column offset, cut to at most max characters.
void vdcPickClip(char *out, size_t size, const char *text, int offset, int max);
// Applies numbers and ranges: "5" toggles 5, "3:7+" selects 3 to 7, "4-"
// deselects 4.
void vdcPickParseSelection(restObj *ctx, const char *text);
