// SPDX-License-Identifier: MIT
#include "update/swap_script.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/codepage.h"
#include "platform/command_interpreter.h"

namespace rd {
namespace {

TEST(SwapScript, PlainNameGivesTheSevenLinesExactly) {
  // Seven lines joined by CR LF, with no line end after the final Exit.
  EXPECT_EQ(swap_script_text("rewrite-desk"),
            "@echo off\r\n"
            "Taskkill /f /im rewrite-desk\r\n"
            "Del rewrite-desk\r\n"
            "ren update.exe.tmp rewrite-desk\r\n"
            "if EXIST rewrite-desk start rewrite-desk\r\n"
            "Del %0\r\n"
            "Exit");
}

TEST(SwapScript, NamesThatNeedQuotesGetThemAndAnEmptyTitle) {
  // A name with a space is quoted on every line, and start gets an empty "" first, because start
  // takes its first quoted argument as the window title.
  EXPECT_EQ(swap_script_text("Rewrite Desk"),
            "@echo off\r\n"
            "Taskkill /f /im \"Rewrite Desk\"\r\n"
            "Del \"Rewrite Desk\"\r\n"
            "ren update.exe.tmp \"Rewrite Desk\"\r\n"
            "if EXIST \"Rewrite Desk\" start \"\" \"Rewrite Desk\"\r\n"
            "Del %0\r\n"
            "Exit");
  // Each of these characters alone is enough to make the name quoted.
  for (const char* name : {"a&b", "a^b", "a|b", "a<b", "a>b", "a(1)", "50%", "hi!"}) {
    EXPECT_EQ(script_name_argument(name), std::string("\"") + name + "\"") << name;
  }
  // Code page 936 text, quoted only for what it holds, not for the second byte of a
  // character (0x7C is "|"; "亅" is 0x81 0x7C).
  const Text chinese = utf8_to_gbk("改写亅助手");
  // The code page 936 text holds a 0x7C byte as the second byte of a character, yet it stays
  // unquoted.
  ASSERT_NE(chinese.find('|'), std::string::npos);
  EXPECT_EQ(script_name_argument(chinese), chinese);
  EXPECT_EQ(script_name_argument("rewrite-desk.exe"), "rewrite-desk.exe");
}

TEST(SwapScript, NamesNoScriptCanHoldAreRefused) {
  // Empty names, quotes, line breaks, tabs and four-byte UTF-8 sequences give no script at all,
  // only an empty optional.
  for (const char* name : {"", "a\"b", "a\r\nExit", "tab\tname", "emoji\xF0\x9F\x98\x80"}) {
    EXPECT_FALSE(swap_script_text(name)) << name;
  }
}

TEST(SwapScript, TheInterpreterReadsBackWhatIsWritten) {
  // Each name must come back out of the parsed script unchanged, in the kill, delete, rename and
  // start commands.
  for (const char* name : {"rewrite-desk", "Rewrite Desk", "改写 助手(2)", "a&b^c%d!e", "改写亅助手"}) {
    const auto script = swap_script_text(name);
    ASSERT_TRUE(script) << name;
    const auto commands = parse_command_script(*script);
    ASSERT_TRUE(commands) << name;
    ASSERT_EQ(commands->size(), 7u);
    EXPECT_EQ((*commands)[1].op, ScriptOp::KillByName);
    EXPECT_EQ((*commands)[1].name, name);
    EXPECT_EQ((*commands)[2].name, name);
    EXPECT_EQ((*commands)[3].new_name, name);
    EXPECT_EQ((*commands)[4].op, ScriptOp::StartIfExists);
    EXPECT_EQ((*commands)[4].new_name, name);
    EXPECT_EQ((*commands)[5].op, ScriptOp::DeleteSelf);
  }
}

TEST(SwapScript, WrittenIntoTheFolderReplacingAnOldOne) {
  const auto dir = std::filesystem::temp_directory_path() / ("rd_swap_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // A longer old file at the script's path must end up replaced by exactly the new text, not
  // overwritten only in part.
  std::ofstream(dir / kSwapScriptName) << std::string(1000, 'x');
  ASSERT_TRUE(write_swap_script(dir.string(), "Rewrite Desk"));
  std::ifstream in(dir / kSwapScriptName, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), *swap_script_text("Rewrite Desk"));
  // A missing folder and a name no script can hold both return false.
  EXPECT_FALSE(write_swap_script((dir / "missing").string(), "rewrite-desk"));
  EXPECT_FALSE(write_swap_script(dir.string(), "a\"b"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace rd
