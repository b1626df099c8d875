#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tallwick {

// Field n (counted from 1; n <= 1 means the first) of text split at sep.
// "a|b|" has three fields, the third empty. Returns false and leaves out
// empty when the text has fewer than n fields.
bool ExtractField(std::string& out, std::string_view text, int n, char sep);

// Strips leading and trailing ASCII whitespace (space, \t \n \v \f \r).
// Bytes of 0x80 and above never count as whitespace.
std::string_view TrimAscii(std::string_view text);

// Whether text holds an ASCII control character (0x01-0x1F, 0x7F; a zero
// byte too): a line break, a tab. No rule cell may hold one, since the
// profile keeps a row on one line.
bool HasControlChar(std::string_view text);

// text for a terminal, where a control character would act on the screen:
// each is shown as "\xNN", the line ends CR and LF too unless keepLineEnds.
std::string EscapeControlBytes(std::string_view text, bool keepLineEnds);
// How many bytes of text EscapeControlBytes turns into at most shown bytes,
// counting only bytes whose whole form fits.
std::size_t BytesShownWithin(std::string_view text, bool keepLineEnds, std::size_t shown);

// Replaces every occurrence of from by to, left to right without overlap;
// inserted text is not searched again. An empty from changes nothing.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to);

// The fields of text split at sep into out (emptied first): always at least
// one, and "a/b/" gives "a", "b" and an empty third.
void SplitFields(std::string_view text, char sep, std::vector<std::string_view>& out);

// text with "%1" and "%2" replaced by first and second and "%d" by number,
// in one pass, so that a path or message put in is never read again.
std::string FillIn(std::string_view text, std::string_view first, std::string_view second = {}, long long number = 0);

// Substitutes the numbers for the "%d" placeholders of fmt, in order.
std::string FormatNumbers(std::string_view fmt, std::initializer_list<long long> numbers);

}  // namespace tallwick
