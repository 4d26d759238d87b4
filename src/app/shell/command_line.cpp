// SPDX-License-Identifier: MIT
#include "app/shell/command_line.h"

#include <QCommandLineParser>
#include <QStringList>
#include <cstdio>

namespace rd::app {

namespace {

// Stands in as the program's name when argv is empty. It also starts every error message and the
// version line.
constexpr char kProgramName[] = "rewrite-desk";

// The options QGuiApplication, QApplication and the X11 platform take from the
// command line, with and without a value; they are Qt's to read, so they are
// accepted here and listed in no help.
constexpr const char* kQtOptionsWithValue[] = {
    "platform",
    "platformpluginpath",
    "platformtheme",
    "plugin",
    "qwindowgeometry",
    "geometry",
    "qwindowicon",
    "icon",
    "qwindowtitle",
    "title",
    "session",
    "style",
    "stylesheet",
    "display",
    "name",
    "visual",
    "qmljsdebugger",
};
// Qt options that take no value. Declaring them keeps the parser from rejecting them as unknown
// options.
constexpr const char* kQtFlags[] = {"reverse", "testability", "widgetcount", "nograb", "dograb", "sync"};

std::string help_text() {
  return std::string(R"(Usage: rewrite-desk [options]

Rewrite Desk: desktop client of an online article-rewriting service. Log in or
register, have up to 2000 characters rewritten, and get title suggestions.

Options:
  -h, --help       print this text and end
  -v, --version    print the version and end

Qt's own options (-platform, -style, -stylesheet, -reverse, -qwindowgeometry,
-display, ...) pass on to Qt. The service's addresses come from the
REWRITE_DESK_* environment variables; see rewrite-desk(1).
)");
}

}  // namespace

CommandLineOutcome read_command_line(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
  // QCommandLineParser::parse takes the first element as the program's name, not as an option. An
  // empty argv therefore still needs a name in first place.
  if (arguments.isEmpty()) arguments.append(QString::fromLatin1(kProgramName));

  QCommandLineParser parser;
  // Qt's options are words after one dash (-platform); Qt also takes them after two.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  // Each option is a list of names, so -h and --help set the same option, as do -v and --version.
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
  const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
  parser.addOption(help);
  parser.addOption(version);
  for (const char* name : kQtOptionsWithValue) {
    // The value name makes the option take a value. With it, "-platform xcb" consumes xcb instead
    // of leaving it as a positional word that is rejected below.
    QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
  for (const char* name : kQtFlags) {
    QCommandLineOption option(QString::fromLatin1(name));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }

  CommandLineOutcome outcome;
  // Marks the outcome as not running with status 2 and returns a copy of it. For a stray word foo,
  // error becomes "rewrite-desk: unexpected argument 'foo'." followed by the line pointing to
  // --help.
  auto mistake = [&](const QString& what) {
    outcome.run = false;
    outcome.exit_code = 2;
    outcome.error =
        std::string(kProgramName) + ": " + what.toStdString() + "\n" + kProgramName + " --help lists the options.\n";
    return outcome;
  };
  // parse fails on an unknown option or on an option that lacks its value; errorText says which.
  if (!parser.parse(arguments)) return mistake(parser.errorText());
  // The program opens no file and takes no other word.
  if (!parser.positionalArguments().isEmpty())
    return mistake(QStringLiteral("unexpected argument '%1'.").arg(parser.positionalArguments().constFirst()));
  // When both are given, help wins over version. Either way exit_code stays 0, so the program
  // prints and ends successfully.
  if (parser.isSet(help)) {
    outcome.run = false;
    outcome.output = help_text();
  } else if (parser.isSet(version)) {
    outcome.run = false;
    // REWRITE_DESK_VERSION is joined as an adjacent string literal, so it has to be a string
    // literal macro defined for the build.
    outcome.output = std::string(kProgramName) + " " REWRITE_DESK_VERSION "\n";
  }
  return outcome;
}

// Either text may be empty, as when run is true. Output goes to standard output and errors to
// standard error.
void print_command_line_outcome(const CommandLineOutcome& outcome) {
  if (!outcome.output.empty()) std::fputs(outcome.output.c_str(), stdout);
  if (!outcome.error.empty()) std::fputs(outcome.error.c_str(), stderr);
  std::fflush(stdout);
}

}  // namespace rd::app
