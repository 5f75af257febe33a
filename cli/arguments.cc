#include "cli/arguments.h"

#include <charconv>
#include <string_view>

namespace norvane::cli {
namespace {

struct OptionDefinition {
  char short_name;  // '\0': long form only
  std::string_view long_name;
  bool takes_value;
  void (*apply)(CliOptions& options, std::string_view value, std::string_view written);
};

std::string Quoted(std::string_view text) { return "„" + std::string(text) + "“"; }

void SetMode(CliOptions& options, Mode mode) {
  if (options.mode != Mode::kWrite && options.mode != mode) {
    throw UsageError(Quoted("--scan") + " und " + Quoted("--dry-run") + " schließen einander aus");
  }
  options.mode = mode;
}

unsigned ParseJobs(std::string_view value, std::string_view written) {
  unsigned jobs = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), jobs);
  if (error != std::errc() || end != value.data() + value.size() || jobs == 0) {
    throw UsageError(Quoted(written) + " verlangt eine positive ganze Zahl, nicht " + Quoted(value));
  }
  return jobs;
}

constexpr OptionDefinition kOptions[] = {
    {'r', "recursive", false, [](CliOptions& o, std::string_view, std::string_view) { o.recursive = true; }},
    {'x', "exclusions", true,
     [](CliOptions& o, std::string_view value, std::string_view) { o.exclusions_file = std::string(value); }},
    {'\0', "scan", false, [](CliOptions& o, std::string_view, std::string_view) { SetMode(o, Mode::kScan); }},
    {'n', "dry-run", false, [](CliOptions& o, std::string_view, std::string_view) { SetMode(o, Mode::kDryRun); }},
    {'j', "jobs", true,
     [](CliOptions& o, std::string_view value, std::string_view written) { o.jobs = ParseJobs(value, written); }},
    {'v', "verbose", false, [](CliOptions& o, std::string_view, std::string_view) { o.verbose = true; }},
    {'h', "help", false, [](CliOptions& o, std::string_view, std::string_view) { o.help = true; }},
    {'\0', "version", false, [](CliOptions& o, std::string_view, std::string_view) { o.version = true; }},
};

const OptionDefinition* FindOption(char short_name, std::string_view long_name) {
  for (const OptionDefinition& option : kOptions) {
    if (short_name != '\0' ? option.short_name == short_name : option.long_name == long_name) return &option;
  }
  return nullptr;
}

class Parser {
 public:
  explicit Parser(const std::vector<std::string>& args) : args_(args) {}

  CliOptions Parse() {
    bool options_ended = false;
    for (next_ = 0; next_ < args_.size();) {
      const std::string_view arg = args_[next_++];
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
    if (options_.paths.empty() && !options_.help && !options_.version) throw UsageError("Kein PFAD angegeben");
    return options_;
  }

 private:
  void ParseLong(std::string_view arg) {
    const std::size_t equals = arg.find('=');
    const std::string_view written = arg.substr(0, equals);
    const OptionDefinition* option = FindOption('\0', written.substr(2));
    if (option == nullptr) throw UsageError("Unbekannte Option " + Quoted(written));
    if (!option->takes_value && equals != std::string_view::npos) {
      throw UsageError("Option " + Quoted(written) + " erlaubt kein Argument");
    }
    const std::string_view value = !option->takes_value                ? std::string_view()
                                   : equals != std::string_view::npos ? arg.substr(equals + 1)
                                                                      : NextValue(written);
    option->apply(options_, value, written);
  }

  void ParseShortGroup(std::string_view arg) {
    for (std::size_t i = 1; i < arg.size(); ++i) {
      const std::string written = std::string("-") + arg[i];
      const OptionDefinition* option = FindOption(arg[i], "");
      if (option == nullptr) throw UsageError("Unbekannte Option " + Quoted(written));
      if (!option->takes_value) {
        option->apply(options_, {}, written);
        continue;
      }
      const std::string_view value = i + 1 < arg.size() ? arg.substr(i + 1) : NextValue(written);
      option->apply(options_, value, written);
      return;
    }
  }

  std::string_view NextValue(std::string_view written) {
    if (next_ == args_.size()) throw UsageError("Option " + Quoted(written) + " verlangt ein Argument");
    return args_[next_++];
  }

  const std::vector<std::string>& args_;
  std::size_t next_ = 0;
  CliOptions options_;
};

}  // namespace

CliOptions ParseArguments(const std::vector<std::string>& args) { return Parser(args).Parse(); }

const std::string& HelpText() {
  static const std::string text =
      "Aufruf: norvane-cli [Optionen] PFAD...\n"
      "Füllt das Keywords-Meta-Tag jeder HTML-Seite PFAD mit den großgeschriebenen\n"
      "Wörtern ihres Textes. Ein PFAD ist eine Seite oder ein Verzeichnis, dessen\n"
      "Seiten (Namen auf \"*.htm\" oder \"*html\", Groß/Kleinschreibung egal)\n"
      "bearbeitet werden.\n"
      "\n"
      "Optionen:\n"
      "  -r, --recursive         auch die Unterverzeichnisse durchsuchen\n"
      "  -x, --exclusions DATEI  die Ausschlußliste aus DATEI lesen; sonst norvane.ini\n"
      "                          wie im Fenster oder die eingebaute Liste\n"
      "      --scan              die Kandidaten jeder Seite ausgeben, nichts schreiben\n"
      "  -n, --dry-run           die neue Keywords-Zeile jeder Seite ausgeben, nichts\n"
      "                          schreiben\n"
      "  -j, --jobs N            N Seiten gleichzeitig bearbeiten (Vorgabe: Anzahl der\n"
      "                          Prozessorkerne)\n"
      "  -v, --verbose           jede bearbeitete Seite nennen\n"
      "  -h, --help              diese Hilfe anzeigen\n"
      "      --version           die Version anzeigen\n"
      "\n"
      "Exit-Status: 0, wenn alle Seiten bearbeitet wurden; 1, wenn mindestens eine\n"
      "Seite fehlschlug; 2 bei einem falschen Aufruf; 130, 143 oder 129, wenn\n"
      "SIGINT, SIGTERM oder SIGHUP den Lauf beendete.\n";
  return text;
}

const std::string& UsageText() {
  static const std::string text =
      "Aufruf: norvane-cli [Optionen] PFAD...\n"
      "Weitere Informationen mit \"norvane-cli --help\".\n";
  return text;
}

}  // namespace norvane::cli
