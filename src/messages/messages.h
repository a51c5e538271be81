// The message catalogue, the language choice and printing a message.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

// Language code, then message key, then text. Complete before start-up and
// never changed afterwards.
extern const std::map<std::string, std::map<std::string, std::string>> msgs;
// "en" until start-up finds "zh" in LANG; fixed before any worker starts.
extern std::string lang;

// The text of key in the current language ("" for an unknown key).
const std::string& T(std::string_view key);

// Chooses the language from the value of LANG: "zh" anywhere, case-sensitive.
void chooseLanguage(std::string_view langEnv);

// The pieces of a filled template, in order: literal runs of tmpl and the
// arguments, which are never read as templates.
void templateParts(std::string_view tmpl, std::initializer_list<std::string_view> args,
                   std::vector<std::string_view>& out);

// Fills each "%s" of tmpl with the next argument, unchanged; "%%" is a
// percent sign. Arguments are never read as templates.
std::string fillTemplate(std::string_view tmpl, std::initializer_list<std::string_view> args);

// The kind of message key is, which a service's event takes its ID and type
// from.
platform::MessageKind messageKind(std::string_view key);

// Prints the message key as a template, with a line feed, in one write. A
// Windows service writes no match line: it writes a match event in its place
// (match_events.h), which names the file its worker announced last.
void printMessage(std::string_view key, std::initializer_list<std::string_view> args);
// Prints the message key unchanged, with a line feed, in one write.
void printVerbatim(std::string_view key);
