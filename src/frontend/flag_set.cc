#include "frontend/flag_set.h"

#include "common/quote.h"

namespace tavrin::frontend {

void FlagSet::Define(std::string name, std::string default_value, std::string usage) {
  Flag flag{default_value, std::move(usage), default_value};
  flags_.insert_or_assign(std::move(name), std::move(flag));
}

const std::string& FlagSet::Value(std::string_view name) const {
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
    rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
    return outcome;
  };
  while (next < args.size()) {
    std::string_view arg = args[next];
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
    ++next;
    std::string_view value;
    bool has_value = false;
    if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    auto flag = flags_.find(name);
    if (flag == flags_.end()) {
      if (name == "help" || name == "h") return finish(Outcome::kHelp);
      return finish(Fail("flag provided but not defined: -" + std::string(name)));
    }
    if (!has_value) {
      // The next argument is the value, whatever it looks like.
      if (next == args.size()) {
        return finish(Fail("flag needs an argument: -" + std::string(name)));
      }
      value = args[next++];
    }
    flag->second.value.assign(value);
  }
  return finish(Outcome::kParsed);
}

std::string FlagSet::Listing() const {
  std::string listing = "Usage of " + name_ + ":\n";
  for (const auto& [name, flag] : flags_) {
    listing.append("  -").append(name).append(" string\n    \t");
    for (char c : flag.usage) {
      listing.append(c == '\n' ? std::string_view("\n    \t") : std::string_view(&c, 1));
    }
    if (!flag.default_value.empty()) {
      listing.append(" (default ").append(Quote(flag.default_value)).append(")");
    }
    listing.push_back('\n');
  }
  return listing;
}

}  // namespace tavrin::frontend
