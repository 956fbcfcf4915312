// What the fuzzers feed, and the regression test replays: each function takes
// arbitrary bytes, runs one parser on them, and aborts when the parser breaks a
// property it must keep. Crashes and sanitizer reports are findings too.
#pragma once

#include <cstddef>
#include <cstdint>

// The ":Name" parameter parser of the query texts.
void FuzzSqlParameters(const uint8_t* AData, size_t ASize);
// The settings file: read a value from the bytes as a file, write one, and read
// it back unchanged.
void FuzzSettingsFile(const uint8_t* AData, size_t ASize);
// The test server's parsers of client messages; the first byte picks the
// message kind and protocol version.
void FuzzTdsMessage(const uint8_t* AData, size_t ASize);
