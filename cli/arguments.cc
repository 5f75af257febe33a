/*
 * Turns the command line into CliOptions and holds the help and usage texts. Parser walks the
 * arguments once from left to right, FindOption looks each option up in the fixed table and then
 * among the profile keys, and the entry's apply function stores the value. Conflicts between modes
 * show up during the walk; rules that need the complete set of options are checked after it.
 * Mistakes are thrown as UsageError. WriteCommand goes the other way and spells options as a shell
 * command.
 */
#include "cli/arguments.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace norvane::cli {
namespace {

// One row of the option tables. The parser needs just the names and takes_value to split the
// arguments; what an option means lies in its apply function.
struct OptionDefinition {
  char short_name;  // '\0': long form only
  std::string_view long_name;
  bool takes_value;
  // A plain function pointer, so table lambdas cannot capture. `value` is empty for an option
  // without one, and `written` is the option as typed, dashes included, for messages. Both views
  // may end with the call, so apply must copy what it keeps.
  void (*apply)(CliOptions& options, std::string_view value, std::string_view written);
};

std::string Quoted(std::string_view text) { return "„" + std::string(text) + "“"; }

// The long option that asks for `mode`.
std::string_view ModeOption(Mode mode) {
  switch (mode) {
    case Mode::kScan:
      return "--scan";
    case Mode::kDryRun:
      return "--dry-run";
    case Mode::kCheck:
      return "--check";
    case Mode::kDiff:
      return "--diff";
    case Mode::kWrite:
      // Writing has no option of its own, so it yields the empty string below.
      break;
  }
  return "";
}

void SetMode(CliOptions& options, Mode mode) {
  // --check with --diff: the diff is the output, the exit status that of
  // --check.
  if (mode == Mode::kCheck) options.check = true;
  // Holds in either order. "--check --diff" finds check already set; "--diff --check" finds the
  // mode already kDiff. Once check is set the mode is kCheck or kDiff, so this cannot silently
  // replace --scan or --dry-run.
  const bool check_with_diff = (mode == Mode::kCheck && options.mode == Mode::kDiff) ||
                               (mode == Mode::kDiff && options.check);
  if (check_with_diff) {
    options.mode = Mode::kDiff;
    return;
  }
  // kWrite stands for "no mode chosen yet". Giving the same mode twice is accepted; "--scan
  // --dry-run" is refused.
  if (options.mode != Mode::kWrite && options.mode != mode) {
    throw UsageError(Quoted(ModeOption(options.mode)) + " und " + Quoted(ModeOption(mode)) + " schließen einander aus");
  }
  options.mode = mode;
}

// The combinations no single option can refuse on its own.
void CheckCombinations(const CliOptions& options) {
  if (options.paths.empty()) throw UsageError("Kein PFAD angegeben");
  // Together, --check and --diff leave the mode at kDiff, so adding --json to that pair is refused
  // as well.
  if (options.json && options.mode != Mode::kScan && options.mode != Mode::kDryRun && options.mode != Mode::kCheck) {
    throw UsageError(Quoted("--json") + " verlangt " + Quoted("--scan") + ", " + Quoted("--dry-run") + " oder " +
                     Quoted("--check"));
  }
  // Standard input can be consumed once, so the pages and the exclusion list compete for it: "- -"
  // counts two readers, and so does "-x - -".
  const auto readers = std::count(options.paths.begin(), options.paths.end(), kStandardInput) +
                       (options.exclusions_file == kStandardInput ? 1 : 0);
  if (readers > 1) throw UsageError("Die Standardeingabe (" + Quoted(kStandardInput) + ") läßt sich nur einmal lesen");
}

// from_chars accepts neither a sign nor leading blanks for an unsigned number, and it reports
// overflow. Comparing `end` with the end of the text refuses leftovers such as "4x"; zero is
// refused separately.
unsigned ParseJobs(std::string_view value, std::string_view written) {
  unsigned jobs = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), jobs);
  if (error != std::errc() || end != value.data() + value.size() || jobs == 0) {
    throw UsageError(Quoted(written) + " verlangt eine positive ganze Zahl, nicht " + Quoted(value));
  }
  return jobs;
}

// A single-value option such as --exclusions replaces its earlier value when repeated, while
// --exclude collects its patterns. A new row also needs its lines in HelpText, which is written by
// hand.
constexpr OptionDefinition kOptions[] = {
    {'r', "recursive", false, [](CliOptions& o, std::string_view, std::string_view) { o.recursive = true; }},
    {'\0', "exclude", true,
     [](CliOptions& o, std::string_view value, std::string_view) { o.exclude_patterns.emplace_back(value); }},
    {'x', "exclusions", true,
     [](CliOptions& o, std::string_view value, std::string_view) { o.exclusions_file = std::string(value); }},
    {'\0', "scan", false, [](CliOptions& o, std::string_view, std::string_view) { SetMode(o, Mode::kScan); }},
    {'n', "dry-run", false, [](CliOptions& o, std::string_view, std::string_view) { SetMode(o, Mode::kDryRun); }},
    {'\0', "check", false, [](CliOptions& o, std::string_view, std::string_view) { SetMode(o, Mode::kCheck); }},
    {'\0', "diff", false, [](CliOptions& o, std::string_view, std::string_view) { SetMode(o, Mode::kDiff); }},
    {'\0', "json", false, [](CliOptions& o, std::string_view, std::string_view) { o.json = true; }},
    {'j', "jobs", true,
     [](CliOptions& o, std::string_view value, std::string_view written) { o.jobs = ParseJobs(value, written); }},
    {'v', "verbose", false, [](CliOptions& o, std::string_view, std::string_view) { o.verbose = true; }},
    {'q', "quiet", false, [](CliOptions& o, std::string_view, std::string_view) { o.quiet = true; }},
    {'h', "help", false, [](CliOptions& o, std::string_view, std::string_view) { o.help = true; }},
    {'V', "version", false, [](CliOptions& o, std::string_view, std::string_view) { o.version = true; }},
    {'\0', "no-profile", false, [](CliOptions& o, std::string_view, std::string_view) { o.no_profile = true; }},
};

// A profile key given as an option, "--line-endings keep".
void SetProfileOption(CliOptions& options, std::string_view value, std::string_view written) {
  try {
    // Profile options have no short form, so `written` starts with "--" and dropping two
    // characters leaves the key.
    SetProfileKey(options.profile, written.substr(2), value);
  } catch (const Error& error) {
    // Rethrown as UsageError so that a bad profile value on the command line is reported like
    // other mistakes in the call.
    throw UsageError(error.what());
  }
}

constexpr OptionDefinition ProfileOption(std::string_view key) { return {'\0', key, true, SetProfileOption}; }

// Built on first use and kept for the rest of the run, so pointers into it stay valid. The rows
// hold views of the keys, whose text must last as long.
const std::vector<OptionDefinition>& ProfileOptions() {
  static const std::vector<OptionDefinition> options = [] {
    std::vector<OptionDefinition> definitions;
    for (std::string_view key : ProfileKeys()) definitions.push_back(ProfileOption(key));
    return definitions;
  }();
  return options;
}

// Searches by short name unless that is '\0', then by long name. Names must match in full, so
// "--recurs" is unknown. The fixed table comes first and would win if a profile key had the same
// name. Returns null when nothing matches.
const OptionDefinition* FindOption(char short_name, std::string_view long_name) {
  const auto matches = [&](const OptionDefinition& option) {
    return short_name != '\0' ? option.short_name == short_name : option.long_name == long_name;
  };
  for (const OptionDefinition& option : kOptions) {
    if (matches(option)) return &option;
  }
  for (const OptionDefinition& option : ProfileOptions()) {
    if (matches(option)) return &option;
  }
  return nullptr;
}

// Holds the arguments by reference and shares the position next_ between the main loop and
// NextValue, which is how an option consumes the argument after it.
class Parser {
 public:
  explicit Parser(const std::vector<std::string>& args) : args_(args) {}

  CliOptions Parse() {
    bool options_ended = false;
    // The step is in the body, not the loop head, because an option may take a further argument.
    for (next_ = 0; next_ < args_.size();) {
      const std::string_view arg = args_[next_++];
      // The first "--" is dropped and ends the options; a second one is a path.
      if (!options_ended && arg == "--") {
        options_ended = true;
      } else if (options_ended || arg.size() < 2 || arg[0] != '-') {
        options_.paths.emplace_back(arg);
      } else if (arg[1] == '-') {
        ParseLong(arg);
      } else {
        ParseShortGroup(arg);
      }
    }
    // Help and version need no path, so the checks would wrongly refuse a bare "--help". Unknown
    // options have been refused by now regardless.
    if (!options_.help && !options_.version) CheckCombinations(options_);
    return options_;
  }

 private:
  void ParseLong(std::string_view arg) {
    // The first '=' separates name and value, so "--exclude=a=b" gives the value "a=b". Without
    // one, the whole argument is the name.
    const std::size_t equals = arg.find('=');
    const std::string_view written = arg.substr(0, equals);
    const OptionDefinition* option = FindOption('\0', written.substr(2));
    if (option == nullptr) throw UsageError("Unbekannte Option " + Quoted(written));
    // Refused even when nothing follows the '=', as in "--scan=".
    if (!option->takes_value && equals != std::string_view::npos) {
      throw UsageError("Option " + Quoted(written) + " erlaubt kein Argument");
    }
    // NextValue must run just in the last case, since it uses up an argument. "--exclude="
    // therefore passes an empty value and leaves the next argument alone.
    const std::string_view value = !option->takes_value                ? std::string_view()
                                   : equals != std::string_view::npos ? arg.substr(equals + 1)
                                                                      : NextValue(written);
    option->apply(options_, value, written);
  }

  // Reads flags letter by letter until one takes a value, which is then the rest of the group or,
  // at its end, the next argument. "-rvj4" sets recursive and verbose and gives "4" to -j; "-rj 4"
  // does the same for -j with the next argument.
  void ParseShortGroup(std::string_view arg) {
    for (std::size_t i = 1; i < arg.size(); ++i) {
      const std::string written = std::string("-") + arg[i];
      const OptionDefinition* option = FindOption(arg[i], "");
      if (option == nullptr) throw UsageError("Unbekannte Option " + Quoted(written));
      if (!option->takes_value) {
        option->apply(options_, {}, written);
        continue;
      }
      // No '=' is stripped here: "-j=4" passes "=4", which ParseJobs refuses.
      const std::string_view value = i + 1 < arg.size() ? arg.substr(i + 1) : NextValue(written);
      option->apply(options_, value, written);
      // The remaining letters were the value, so they must not be read as options.
      return;
    }
  }

  // Takes the next argument whatever it looks like, even "--" or another option. It fails only at
  // the end of the arguments.
  std::string_view NextValue(std::string_view written) {
    if (next_ == args_.size()) throw UsageError("Option " + Quoted(written) + " verlangt ein Argument");
    return args_[next_++];
  }

  const std::vector<std::string>& args_;
  std::size_t next_ = 0;
  CliOptions options_;
};

// `text` as the shell reads it back: as it is when it holds nothing the
// shell would take apart, else between single quotes.
std::string ShellQuoted(std::string_view text) {
  // Characters outside this list, such as blanks, '*', '~' and non-ASCII bytes, lead to quoting.
  // Empty text needs quotes too, or the argument would vanish from the command.
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_-./:,+@%=").find(c) != std::string_view::npos;
  });
  if (plain) return std::string(text);
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote closes them, adds an escaped one and
  // opens them again: it's becomes 'it'\''s'.
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

// Builds a command without a mode option, so running it writes the pages. With recursive set and
// the path "my page.htm" it gives: norvane-cli -r 'my page.htm'.
std::string WriteCommand(const CliOptions& options) {
  std::string command = "norvane-cli";
  if (options.recursive) command += " -r";
  // Quoting keeps the shell from expanding the pattern's '*' before the program sees it.
  for (const std::string& pattern : options.exclude_patterns) command += " --exclude " + ShellQuoted(pattern);
  if (options.exclusions_file) command += " -x " + ShellQuoted(*options.exclusions_file);
  // Mirrors the test in Parse: a path such as "-a.htm" would be read as options without a "--"
  // before it, whereas a lone "-" is a path already.
  const bool dashed = std::any_of(options.paths.begin(), options.paths.end(),
                                  [](const std::string& path) { return path.size() > 1 && path[0] == '-'; });
  if (dashed) command += " --";
  for (const std::string& path : options.paths) command += " " + ShellQuoted(path);
  return command;
}

// Parsing starts at the first element, so `args` must not contain the program's name. Throws
// UsageError on the first mistake found.
CliOptions ParseArguments(const std::vector<std::string>& args) { return Parser(args).Parse(); }

// Made once and returned by reference. The profile options are accepted straight from ProfileKeys,
// but their descriptions stand here by hand, so a new key needs an entry.
const std::string& HelpText() {
  static const std::string text =
      "Aufruf: norvane-cli [Optionen] PFAD...\n"
      "Füllt das Keywords-Meta-Tag jeder HTML-Seite PFAD mit den großgeschriebenen\n"
      "Wörtern ihres Textes. Ein PFAD ist eine Seite oder ein Verzeichnis, dessen\n"
      "Seiten (Namen auf \"*.htm\" oder \"*html\", Groß/Kleinschreibung egal)\n"
      "bearbeitet werden. Der PFAD \"-\" ist die Seite auf der Standardeingabe; ihre\n"
      "neue Fassung geht auf die Standardausgabe.\n"
      "\n"
      "Optionen:\n"
      "  -r, --recursive         auch die Unterverzeichnisse durchsuchen\n"
      "      --exclude MUSTER    Seiten und Verzeichnisse übergehen, deren Pfad unter\n"
      "                          dem angegebenen oder dem aktuellen Verzeichnis auf\n"
      "                          das Shell-Muster MUSTER paßt (mehrfach möglich)\n"
      "  -x, --exclusions DATEI  die Ausschlußliste aus DATEI lesen (\"-\": aus der\n"
      "                          Standardeingabe); sonst norvane.ini wie im Fenster\n"
      "                          oder die eingebaute Liste\n"
      "      --scan              die Kandidaten jeder Seite ausgeben, nichts schreiben\n"
      "  -n, --dry-run           die neue Keywords-Zeile jeder Seite ausgeben, nichts\n"
      "                          schreiben\n"
      "      --check             jede Seite nennen, deren Keywords-Zeile sich ändern\n"
      "                          würde, nichts schreiben\n"
      "      --diff              die Änderungen als Unified Diff für \"patch -p1\"\n"
      "                          ausgeben, nichts schreiben; mit --check der\n"
      "                          Exit-Status von --check\n"
      "      --json              mit --scan, -n oder --check: je Seite eine Zeile mit\n"
      "                          einem JSON-Objekt\n"
      "  -j, --jobs N            N Seiten gleichzeitig bearbeiten (Vorgabe: Anzahl der\n"
      "                          nutzbaren Prozessorkerne)\n"
      "  -v, --verbose           jede bearbeitete Seite nennen und, wenn geschrieben\n"
      "                          wird, was mit ihr geschah (geändert, unverändert,\n"
      "                          Fehler)\n"
      "  -q, --quiet             keine Fortschrittszeile, keine Zusammenfassung und\n"
      "                          nichts von -v, nur Fehler\n"
      "      --no-profile        keine Profildatei norvane.toml lesen (die folgenden\n"
      "                          Optionen gelten weiter)\n"
      "      --line-endings crlf|keep\n"
      "                          alle Zeilenenden CR LF, oder die der Seite behalten\n"
      "      --capitals ascii|unicode\n"
      "                          Wörter beginnen mit A bis Z, oder mit jedem\n"
      "                          Großbuchstaben\n"
      "      --entities keep|decode\n"
      "                          Zeichenreferenzen in Wörtern lassen, oder als ihr\n"
      "                          Zeichen lesen\n"
      "      --skip TEILE        comments,script,style: deren Text gibt keine Wörter\n"
      "      --existing keep|regenerate\n"
      "                          die Keywords des Tags behalten, oder die Liste nur\n"
      "                          aus der Seite bilden\n"
      "      --order alphabetical|frequency\n"
      "                          die neuen Wörter alphabetisch, oder die häufigsten\n"
      "                          zuerst\n"
      "      --max N             höchstens N Keywords (0: keine Grenze)\n"
      "      --comment true|false\n"
      "                          die Kommentarzeile schreiben oder nicht\n"
      "      --missing-tag error|insert\n"
      "                          eine Seite ohne Keywords-Zeile ist ein Fehler, oder\n"
      "                          bekommt das Tag nach ihrem <head>\n"
      "      --exclude-words WÖRTER\n"
      "                          die durch \",\" getrennten WÖRTER zusätzlich\n"
      "                          ausschließen\n"
      "      --exclusion-file DATEI\n"
      "                          die Wörter aus DATEI zusätzlich ausschließen\n"
      "  -h, --help              diese Hilfe anzeigen\n"
      "  -V, --version           die Version anzeigen\n"
      "\n"
      "Eine Datei .norvaneignore in einem Verzeichnis nennt je Zeile ein Muster wie\n"
      "bei --exclude für die Pfade darunter; \"#\" beginnt einen Kommentar.\n"
      "\n"
      "\"--\" beendet die Optionen: jedes weitere Argument ist ein PFAD. Mit --scan\n"
      "und -n steht \"==> PFAD <==\" vor der Ausgabe jeder Seite, wenn mehrere PFADe\n"
      "oder ein Verzeichnis angegeben sind, mit -v immer.\n"
      "\n"
      "Die Datei norvane.toml im Verzeichnis einer Seite oder darüber (bis zu einer\n"
      "mit \"root = true\") legt dieselben Schlüssel für ihre Seiten fest; die\n"
      "Optionen gehen ihr vor.\n"
      "\n"
      "Exit-Status: 0, wenn nichts zu tun war oder alles getan ist; 1, wenn sich mit\n"
      "--check eine Seite ändern würde und keine fehlschlug; 2, wenn eine Seite\n"
      "fehlschlug, bei einem falschen Aufruf, einer unlesbaren Ausschlußliste oder\n"
      "ohne gefundene Seite; 130, 143 oder 129, wenn SIGINT, SIGTERM oder SIGHUP den\n"
      "Lauf beendete.\n";
  return text;
}

const std::string& UsageText() {
  static const std::string text =
      "Aufruf: norvane-cli [Optionen] PFAD...\n"
      "Weitere Informationen mit \"norvane-cli --help\".\n";
  return text;
}

}  // namespace norvane::cli
