/*
 * Keeps flags in a map sorted by name and fills in their values from a command line. Definitions
 * come first, because Parse looks each name up in that map and, apart from the help names, rejects
 * those it lacks. One index walks the arguments, and whatever lies at or past it on return becomes
 * the rest. Values stored before an error or a help request stay stored, and another Parse starts
 * from them rather than from the defaults.
 */
#include "frontend/flag_set.h"

#include <algorithm>
#include <optional>

#include "common/escaping.h"

namespace tavrin::frontend {
namespace {

// The values a switch takes after "=".
std::optional<bool> SwitchValue(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

}  // namespace

void FlagSet::Define(std::string name, std::string default_value, std::string usage,
                     std::string value_name) {
  // The default is copied before it is moved from nowhere else: it fills both the default shown in
  // the listing and the starting value.
  Flag flag{default_value, std::move(usage), default_value, false, std::move(value_name)};
  // Defining a name again replaces the whole flag, including a value already parsed and its given
  // mark.
  flags_.insert_or_assign(std::move(name), std::move(flag));
}

void FlagSet::DefineSwitch(std::string name, std::string usage) {
  Flag flag{"false", std::move(usage), "false", true, ""};
  flags_.insert_or_assign(std::move(name), std::move(flag));
}

bool FlagSet::Given(std::string_view name) const {
  auto it = flags_.find(name);
  return it != flags_.end() && it->second.given;
}

const std::string& FlagSet::Value(std::string_view name) const {
  // The result is a reference, so an undefined name needs a string that outlives the call.
  static const std::string kEmpty;
  auto it = flags_.find(name);
  return it == flags_.end() ? kEmpty : it->second.value;
}

FlagSet::Outcome FlagSet::Fail(std::string message) {
  message_ = std::move(message);
  return Outcome::kError;
}

FlagSet::Outcome FlagSet::Parse(const std::vector<std::string_view>& args) {
  size_t next = 0;
  auto finish = [&](Outcome outcome) {
    // These are views, so the text behind args must outlive the use of rest().
    rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
    return outcome;
  };
  while (next < args.size()) {
    std::string_view arg = args[next];
    // The length test covers "" and "-", and makes reading arg[1] below valid.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the flags and is consumed
        ++next;
        break;
      }
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return finish(Fail("bad flag syntax: " + std::string(arg)));
    }
    // From here the argument counts as consumed even if its name or value is rejected; bad syntax
    // above leaves it in the rest.
    ++next;
    std::string_view value;
    bool has_value = false;
    // Splits at the first equals sign only: "-file=a=b" gives the name "file" and the value "a=b".
    if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    auto flag = flags_.find(name);
    if (flag == flags_.end()) {
      // Reached only for undefined names, so a set that defines "h" or "help" keeps it as an
      // ordinary flag.
      if (name == "help" || name == "h") return finish(Outcome::kHelp);
      return finish(Fail("flag provided but not defined: -" + std::string(name)));
    }
    if (flag->second.is_switch) {
      // A bare switch is on, while "-name=" carries an empty value, which matches no accepted word
      // and fails.
      std::optional<bool> on = has_value ? SwitchValue(value) : true;
      if (!on) {
        return finish(Fail("invalid boolean value " + Quote(value) + " for -" + std::string(name) +
                           ": parse error"));
      }
      // Stored in one spelling whatever was typed, because On compares the text with "true".
      flag->second.value = *on ? "true" : "false";
      flag->second.given = true;
      continue;
    }
    if (!has_value) {
      // The next argument is the value, whatever it looks like.
      if (next == args.size()) {
        return finish(Fail("flag needs an argument: -" + std::string(name)));
      }
      value = args[next++];
    }
    flag->second.value.assign(value);
    flag->second.given = true;
  }
  return finish(Outcome::kParsed);
}

std::string FlagSet::Listing() const {
  std::string listing = "Usage of " + name_ + ":\n";
  for (const auto& [name, flag] : flags_) {
    listing.append("  -").append(name).append(flag.is_switch ? "\n    \t" : " string\n    \t");
    // A line feed in the usage text repeats the indent, so continuation lines stay aligned under
    // the first.
    for (char c : flag.usage) {
      listing.append(c == '\n' ? std::string_view("\n    \t") : std::string_view(&c, 1));
    }
    if (!flag.default_value.empty() && !flag.is_switch) {
      listing.append(" (default ").append(Quote(flag.default_value)).append(")");
    }
    listing.push_back('\n');
  }
  return listing;
}

std::string FlagSet::Synopsis(std::string_view head,
                              const std::vector<std::string_view>& named) const {
  std::string line(head);
  for (const auto& [name, flag] : flags_) {
    if (std::find(named.begin(), named.end(), name) != named.end()) continue;
    line += " [-" + name;
    if (!flag.is_switch) line += " <" + flag.value_name + ">";
    line += "]";
  }
  return line;
}

}  // namespace tavrin::frontend
