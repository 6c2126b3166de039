-- The interpreter benchmark's workloads in Lua, the same algorithms as
-- vm_bench.bgc. Arguments: fib n, loop steps, vector steps, entities, field
-- passes, call steps, rounds. Prints "name seconds result" per workload,
-- the best of the rounds, timed with os.clock() around the work alone.
local fib_n, loop_steps, vector_steps, entities, passes, call_steps, rounds =
    tonumber(arg[1]), tonumber(arg[2]), tonumber(arg[3]), tonumber(arg[4]),
    tonumber(arg[5]), tonumber(arg[6]), tonumber(arg[7])

local function rounds_of(name, work)
    local best, result = math.huge, nil
    for _ = 1, rounds do
        local t0 = os.clock()
        local r = work()
        local t = os.clock() - t0
        if t < best then best, result = t, r end
    end
    print(string.format("%s %.9f %.6g", name, best, result))
end

local function fib(n)
    if n < 2 then return n end
    return fib(n - 1) + fib(n - 2)
end
rounds_of("fib", function() return fib(fib_n) end)

rounds_of("loop", function()
    local x = 0.0
    for _ = 1, loop_steps do
        x = x * 0.999 + 1
    end
    return x
end)

local sqrt = math.sqrt
local function cross(ax, ay, az, bx, by, bz)
    return ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx
end
local function normalize(x, y, z)
    local len = sqrt(x * x + y * y + z * z)
    if len == 0 then return 0, 0, 0 end
    return x / len, y / len, z / len
end
rounds_of("vector", function()
    local ax, ay, az, bx, by, bz = 1, 2, 3, -2, 0.5, 4
    local d = 0
    for _ = 1, vector_steps do
        local cx, cy, cz = cross(ax, ay, az, bx, by, bz)
        d = d + (cx * ax + cy * ay + cz * az) + (ax * bx + ay * by + az * bz)
        ax, ay, az = normalize(cx + bx, cy + by, cz + bz)
        bx, by, bz = bx + ax * 0.25, by + ay * 0.25, bz + az * 0.25
    end
    return d
end)

rounds_of("fields", function()
    local first = nil
    for _ = 1, entities do
        first = {health = 0, frags = 0, origin = {x = 0, y = 0, z = 0}, chain = first}
    end
    for _ = 1, passes do
        local e = first
        while e do
            e.health = e.health + 1
            e.frags = e.frags * 0.5 + e.health
            e.origin.z = e.origin.z + e.frags
            e = e.chain
        end
    end
    return first.health
end)

local function add_one(x) return x + 1 end
local function halve(x) return x * 0.5 end
rounds_of("calls", function()
    local f, g = add_one, halve
    local x = 0
    for _ = 1, call_steps do
        x = g(f(x))
    end
    return x
end)
