/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The variables of one descriptor.
#pragma once

#include "flagvine/text_arena.h"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Name and value pairs in definition order. A descriptor defines a handful of variables, so
// a lookup is a short scan over one small array instead of a walk through a tree of separately
// allocated nodes; past `indexed_from` variables an index keeps lookups constant-time.
class VariableStore {
public:
  // The variables' text is kept in `text`, which outlives the store.
  explicit VariableStore(TextArena &text) : text_(&text) {}
  VariableStore(const VariableStore &) = delete;
  VariableStore &operator=(const VariableStore &) = delete;

  // Both views point into the store's text arena (or into text kept for the run).
  struct Variable {
    std::string_view name;
    std::string_view value;
  };

  const std::string_view *find(std::string_view name) const {
    const size_t i = position(name);
    return i < list_.size() ? &list_[i].value : nullptr;
  }
  // Defines a variable that is not defined yet.
  void add(std::string_view name, std::string_view value) { add_kept(name, text_->keep(value)); }
  // The same with a value already kept in the store's text arena.
  void add_kept(std::string_view name, std::string_view value);
  // Defines the variable or replaces its value.
  void set(std::string_view name, std::string_view value);
  // The names ordered by byte value, as --print-variables lists them.
  std::vector<std::string_view> sorted_names() const;
  const ArenaList<Variable> &list() const { return list_; }

private:
  using Index = std::unordered_map<std::string_view, size_t>;
  static constexpr size_t indexed_from = 16;
  // The position of the variable, or the list's size. In line: values are expanded hundreds of
  // times a run.
  size_t position(std::string_view name) const {
    if (index_)
      return indexed_position(name);
    // Lengths and first bytes tell most names apart before a comparison call.
    size_t i = 0;
    while (i < list_.size() &&
           (list_[i].name.size() != name.size() ||
            (!name.empty() && (list_[i].name[0] != name[0] || list_[i].name != name))))
      i++;
    return i;
  }
  size_t indexed_position(std::string_view name) const;
  TextArena *text_;
  ArenaList<Variable> list_;
  std::unique_ptr<Index> index_;
};
