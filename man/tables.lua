-- Tables become definition lists: a man page has no room for wide tables.
function Table(el)
  local t = pandoc.utils.to_simple_table(el)
  local items = {}
  for _, row in ipairs(t.rows) do
    local term = pandoc.utils.blocks_to_inlines(row[1])
    local defs = {}
    for i = 2, #row do
      local blocks = row[i]
      if #row > 2 and #t.headers >= i and #t.headers[i] > 0 then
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
