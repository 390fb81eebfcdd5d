-- SPDX-License-Identifier: LGPL-2.1-or-later
-- Tables become definition lists: a man page has no room for wide tables.
function Table(el)
  local t = pandoc.utils.to_simple_table(el)
  local items = {}
  for _, row in ipairs(t.rows) do
    local term = pandoc.utils.blocks_to_inlines(row[1])
    local defs = {}
    for i = 2, #row do
      local blocks = row[i]
      if #blocks == 0 then
        -- an empty cell says nothing: no "header:" line for it
      elseif #row > 2 and #t.headers >= i and #t.headers[i] > 0 then
        local head = pandoc.utils.blocks_to_inlines(t.headers[i])
        local text = pandoc.utils.blocks_to_inlines(blocks)
        local line = pandoc.List({pandoc.Emph(head), pandoc.Str(":"), pandoc.Space()})
        line:extend(text)
        table.insert(defs, pandoc.Para(line))
      else
        for _, b in ipairs(blocks) do table.insert(defs, b) end
      end
    end
    table.insert(items, {term, {defs}})
  end
  return pandoc.DefinitionList(items)
end

-- Long code such as a ;-separated list breaks after its ";" (roff "\:") and nowhere else (no
-- hyphenation, no break after a "-"), so that it fits the line and reads as written; its
-- paragraph is set ragged-right, since a line with no blank in it cannot be adjusted.
local breaker = "\\:"

function Code(el)
  if #el.text <= 40 or not el.text:find(";") then
    return nil
  end
  local pieces = {}
  for part in el.text:gmatch("[^;]*;?") do
    if #part > 0 then
      if #pieces > 0 then
        table.insert(pieces, pandoc.RawInline("man", breaker))
      end
      table.insert(pieces, pandoc.Code(part, el.attr))
    end
  end
  return pieces
end

local function ragged(el)
  for _, inline in ipairs(el.content) do
    if inline.t == "RawInline" and inline.format == "man" and inline.text == breaker then
      return {pandoc.RawBlock("man", ".na\n.nh\n.cflags 0 -"), el,
        pandoc.RawBlock("man", ".cflags 2 -\n.hy\n.ad")}
    end
  end
  return nil
end
Plain = ragged
Para = ragged
