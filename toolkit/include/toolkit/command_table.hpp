#pragma once
// A table of command bodies by exact name, holding only commands of a
// described contract: each once, each with a body. The application's
// commands and each plug-in's are one such table; the same descriptions
// generate the front end's bindings.

#include "toolkit/describe.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvl::toolkit {

template <class Body>
class CommandTable {
 public:
  explicit CommandTable(std::vector<CommandDesc> contract) : contract_(std::move(contract)) {}

  // Throws std::logic_error for a name that is not a command of the
  // contract, that was added before, or an empty body.
  void add(std::string_view name, Body body) {
    auto in_contract = std::any_of(contract_.begin(), contract_.end(), [&](const CommandDesc& c) { return c.name == name; });
    if (!in_contract) throw std::logic_error("`" + std::string(name) + "` is not a command of the contract");
    if (find(name)) throw std::logic_error("command `" + std::string(name) + "` added twice");
    if (!body) throw std::logic_error("command `" + std::string(name) + "` has no body");
    rows_.push_back(Row{std::string(name), std::move(body)});
  }

  // Selected by the name's length, then byte for byte; nullptr when none.
  const Body* find(std::string_view name) const {
    for (const auto& row : rows_)
      if (row.name.size() == name.size() && std::equal(row.name.begin(), row.name.end(), name.begin())) return &row.body;
    return nullptr;
  }

  // The names that have a body, in the contract's order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& c : contract_)
      if (find(c.name)) out.push_back(c.name);
    return out;
  }

  const std::vector<CommandDesc>& contract() const { return contract_; }

 private:
  struct Row {
    std::string name;
    Body body;
  };
  std::vector<CommandDesc> contract_;
  std::vector<Row> rows_;
};

}  // namespace qvl::toolkit
