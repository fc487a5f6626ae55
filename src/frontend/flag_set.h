// A set of text-valued command-line flags, parsed the way Unix tools of the Go family do:
// "-name value", "-name=value", one or two dashes, parsing stops at the first non-flag.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::frontend {

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  // Defines a text flag. Names are matched exactly and case-sensitively. `value_name` stands
  // for the value in a synopsis ("-out <path>").
  void Define(std::string name, std::string default_value, std::string usage,
              std::string value_name = "value");
  // Defines a switch, "false" until given: "-name" alone sets it to "true"; "-name=value"
  // takes 1, 0, t, f, true or false in any letter case. It never takes the next argument.
  void DefineSwitch(std::string name, std::string usage);

  enum class Outcome {
    kParsed,  // every flag read; Value() holds the results
    kHelp,    // -h / -help asked for the listing
    kError,   // message() says what was wrong
  };

  // Parses args (the arguments after the subcommand word). Stops, leaving the rest, at the
  // first argument that is not a flag, at "-" or "", or after a consumed "--".
  Outcome Parse(const std::vector<std::string_view>& args);

  // The current value of a defined flag (its default until parsed).
  const std::string& Value(std::string_view name) const;
  // Whether a switch is on.
  bool On(std::string_view name) const { return Value(name) == "true"; }
  // Whether the command line gave the flag, whatever the value.
  bool Given(std::string_view name) const;
  // The diagnostic of the last failed Parse, without a line feed.
  const std::string& message() const { return message_; }
  // The arguments parsing did not consume.
  const std::vector<std::string_view>& rest() const { return rest_; }

  // "Usage of <set>:\n" and one entry per flag in byte order of the flag names.
  std::string Listing() const;
  // `head` as written, then every flag it does not name, in byte order of the names, as an
  // optional part: " [-link]" for a switch, " [-out <path>]" for a text flag. Generated, so
  // that a usage line can never leave a flag out.
  std::string Synopsis(std::string_view head, const std::vector<std::string_view>& named) const;

 private:
  struct Flag {
    std::string default_value;
    std::string usage;
    std::string value;
    bool is_switch = false;
    std::string value_name;
    bool given = false;
  };

  Outcome Fail(std::string message);

  std::string name_;
  std::map<std::string, Flag, std::less<>> flags_;
  std::string message_;
  std::vector<std::string_view> rest_;
};

}  // namespace tavrin::frontend
