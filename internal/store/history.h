// The history day files: one CSV row per reading, and reading them back.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/store/store.h"
#include "internal/ups/snapshot.h"

namespace orvane::store {

// The first row of every day file, with its line feed.
extern const std::string_view kHistoryHeader;

// The row of one snapshot, with its line feed.
std::string HistoryRow(const ups::Snapshot& snap);

// One CSV record as a sample: exactly ten cells and an RFC 3339 time first;
// anything else (the header, a damaged row) is no sample.
std::optional<Sample> ParseSample(std::span<const std::string_view> cells);

// Every sample of a day file's content, in file order. Reading stops at the
// first record that is not well-formed CSV (a stray quote), keeping the rows
// before it.
std::vector<Sample> ReadHistory(std::string_view data, size_t reserve = 0);
// The same, appended to out, whose room reserved beforehand is taken to be
// fresh memory about to be filled.
void ReadHistoryInto(std::string_view data, SampleRows& out);
// The same for a day file read in pieces of the given size: read fills up to
// n bytes of buf and gives how many, 0 at the end (or on a failure). Only a
// piece and a record that goes on past it are held at a time. A line (or
// quoted record) longer than kMaxRecordBytes ends the reading there, as a
// malformed record does: no row is anywhere near that long.
inline constexpr size_t kMaxRecordBytes = 64 * 1024;
void ReadHistoryPieces(const std::function<size_t(char* buf, size_t n)>& read, size_t piece, SampleRows& out);
// The same, with every record through the general CSV reader and time
// parser: what ReadHistory's quick path for the store's own rows must match.
std::vector<Sample> ReadHistoryGeneral(std::string_view data);

// Whether a last line that lost its line feed is nevertheless a whole row:
// ten cells, a time first, and a temperature cell that is empty or ends in
// its one decimal. A row cut anywhere earlier fails this test, but for one
// cut right after its ninth comma, whose cells are all whole (the
// temperature then reads as missing).
bool WholeRow(std::string_view line);

// What to append after a last line that lost its line feed, so that the
// next row starts on a line of its own: a whole row just gets its line feed;
// anything else is also given surplus cells, so that a cut-off row can never
// be read back with a truncated value.
std::string_view EndCutRow(std::string_view line);

}  // namespace orvane::store
