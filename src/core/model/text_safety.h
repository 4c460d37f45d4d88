#pragma once

#include <QString>
#include <QStringView>

// Characters that never belong in a server's field: C0 and C1 control
// characters and DEL (they drive terminals and end lines in other
// programs), the bidirectional embeddings, overrides and isolates
// (U+202A to U+202E, U+2066 to U+2069, which make a text show other than it
// is), and the line and paragraph separators (U+2028, U+2029). Tab, CR and
// LF are let through only where `line_breaks_allowed`.
bool is_unsafe_character(char16_t unit, bool line_breaks_allowed = false);
bool has_unsafe_character(QStringView text, bool line_breaks_allowed = false);

// What a form says when a field holds one.
inline const QString kUnsafeInputText = QStringLiteral("输入内容中含有控制字符，请删除后再保存");

// The text with every unsafe character, tab and line break written out as
// \xHH or \uHHHH: safe to print on a terminal.
QString escaped_for_terminal(QStringView text);
