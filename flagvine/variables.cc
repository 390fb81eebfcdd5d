// SPDX-License-Identifier: LGPL-2.1-or-later
#include "flagvine/variables.h"

#include <algorithm>

size_t VariableStore::indexed_position(std::string_view name) const {
  // position() comes here only once the index exists. A miss gives the list's size, the same
  // answer as its scan.
  const auto it = index_->find(name);
  return it == index_->end() ? list_.size() : it->second;
}

void VariableStore::add_kept(std::string_view name, std::string_view value) {
  // Room for what a descriptor usually defines, so that the list grows once.
  if (list_.empty())
    list_.reserve(*text_, 6);
  list_.push_back(*text_, {text_->keep(name), value});
  if (index_) {
    // Keyed by the kept copy of the name, since the caller's view need not outlive this call.
    index_->emplace(list_.back().name, list_.size() - 1);
  } else if (list_.size() == indexed_from) {
    // Adding the 16th variable indexes positions 0 to 15 in one go; later ones enter singly above.
    index_ = std::make_unique<Index>();
    for (size_t i = 0; i < list_.size(); i++)
      index_->emplace(list_[i].name, i);
  }
}

void VariableStore::set(std::string_view name, std::string_view value) {
  const size_t i = position(name);
  // Replacing a value leaves its position alone, so the index needs no update.
  if (i < list_.size())
    list_[i].value = text_->keep(value);
  else
    add(name, value);
}

std::vector<std::string_view> VariableStore::sorted_names() const {
  std::vector<std::string_view> names;
  names.reserve(list_.size());
  for (const Variable &var : list_)
    names.emplace_back(var.name);
  std::sort(names.begin(), names.end());
  return names;
}
