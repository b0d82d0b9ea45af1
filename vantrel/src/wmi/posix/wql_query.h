#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::wmi {

// The two WQL forms the fixture source answers:
//   SELECT * FROM <Class>
//   SELECT * FROM <Class> WHERE <Property> = '<literal>'
// Keywords in any letter case; in the literal a backslash takes the next character as it is.
struct WqlQuery {
  struct Condition {
    std::string property;
    std::string literal;
  };
  std::string className;
  std::optional<Condition> where;
};

// nullopt for any other text. Class and property names are WMI identifiers (letters, digits,
// underscores), so they can name files safely.
std::optional<WqlQuery> ParseWql(std::string_view text);

}  // namespace vantrel::wmi
