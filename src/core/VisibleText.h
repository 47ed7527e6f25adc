// Untrusted text (a command the model wants run, an MCP server's tool name) as a consent question
// shows it: every character that could hide, move or reorder what the user reads is written out.
#pragma once

#include <string>
#include <string_view>

namespace kestrill {

// CR, LF and TAB become \r, \n and \t; other C0 controls and DEL \x1b-style; C1 controls and
// invisible format characters (bidirectional and zero-width marks, fillers, tags) <U+202E>-style;
// a byte that is not part of well-formed UTF-8 \xff-style. Everything else is kept as it is, so
// a plain text comes back unchanged.
std::string VisibleText(std::string_view AText);

// The same, except that line breaks (LF, or CR LF) stay line breaks: for a text whose lines are
// its own layout (a question put together from its parts, pretty-printed JSON). A lone CR is
// still shown as \r.
std::string VisibleLines(std::string_view AText);

}  // namespace kestrill
