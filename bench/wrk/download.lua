-- Downloads of pre-stored items, each ID fetched once. wrk's arguments after "--" name the
-- file of IDs (one a line) and the number of threads; thread i of n takes lines i, i+n,
-- i+2n... A thread that runs out asks for an ID that was never stored: those 404s show up
-- as non-2xx replies in the result, so an exhausted list cannot pass for a fast relay.
local next_index = 0

function setup(thread)
  thread:set("index", next_index)
  next_index = next_index + 1
end

local ids = {}
local position = 0

function init(args)
  local threads = tonumber(args[2])
  local line_number = 0
  for line in io.lines(args[1]) do
    if line_number % threads == index then
      table.insert(ids, "/download/" .. line)
    end
    line_number = line_number + 1
  end
end

function request()
  position = position + 1
  local path = ids[position] or "/download/00000000-0000-4000-8000-000000000000"
  return wrk.format("GET", path)
end
