-- SPDX-License-Identifier: GPL-3.0-or-later
-- POSTs proofs made by dravik-bench-proofs, each once: every request is a verified, durable new
-- entry (a deal taken and a result stored). Set PROOFS to the file; each thread takes its own
-- share of it.
local proofs = {}
local next_proof = 1

function init(args)
    local file = assert(io.open(os.getenv("PROOFS"), "rb"))
    local data = file:read("*a")
    file:close()
    local pos = 1
    while pos + 3 <= #data do
        local a, b, c, d = data:byte(pos, pos + 3)
        local length = ((a * 256 + b) * 256 + c) * 256 + d
        proofs[#proofs + 1] = data:sub(pos + 4, pos + 3 + length)
        pos = pos + 4 + length
    end
end

request = function()
    local body = proofs[next_proof]
    if body == nil then
        -- Out of proofs: a used one again, answered 409 and counted as non-2xx.
        body = proofs[1]
    end
    next_proof = next_proof + 1
    return wrk.format("POST", "/games/vbgames/dravik/proof.php",
        {["Content-Type"] = "application/octet-stream"}, body)
end
