-- SPDX-License-Identifier: GPL-3.0-or-later
-- Sends result lines with a new name each time, so that every request is a durable insert.
local counter = 0
local thread_tag = ""

function setup(thread)
    thread:set("thread_tag", tostring(math.random(100000, 999999)))
end

function init(args)
    thread_tag = thread_tag or "t"
end

request = function()
    counter = counter + 1
    local name = "b" .. thread_tag .. "n" .. counter
    local line = "%201" .. string.rep("%20", 50 - #name) .. name .. string.rep("%20", 6) .. "35.2"
    return wrk.format("GET", "/games/vbgames/dravik/game_save.php?Code=" .. line)
end
