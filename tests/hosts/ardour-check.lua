-- Run by ardour-check.sh through ardour7-lua (Ardour's headless Lua session tool); every input
-- comes from the environment:
--   HC_MODE    "create": new session, one stereo track, the plug-in on it, HC_SET applied, saved
--              "check":  the saved session opened again, every parameter listed and compared
--   HC_DIR, HC_NAME      the session's folder and name
--   HC_TYPE    LV2 or VST3;  HC_PLUGIN  the LV2 URI, or the VST3's name
--   HC_SET     "Label=value;Label=@Choice;..."  parameters by the label Ardour shows, a value in the
--              parameter's own units or a choice by its name
--   HC_CHOICES "Label;Label"  parameters that are choices: each must show its names (with
--              HC_NAMES=note a missing name is reported, not failed)
--   HC_PROBE   "Label=value" set after the check, before the session is saved again, so that
--              the reopened plug-in writes its state anew
--   HC_LIST    file that receives one line per parameter
-- Prints "result: ..." lines and "FAILED: ..." when a value is not what was set.

local mode, dir, name = os.getenv("HC_MODE"), os.getenv("HC_DIR"), os.getenv("HC_NAME")
local ptype, pname = os.getenv("HC_TYPE"), os.getenv("HC_PLUGIN")
local failures = 0
local settle = tonumber(os.getenv("HC_SETTLE") or "3")

local function fail(text)
	print("FAILED: " .. text)
	failures = failures + 1
end

local function settings()
	local wanted = {}
	for label, value in string.gmatch(os.getenv("HC_SET") or "", "([^=;]+)=([^;]+)") do
		wanted[label] = value
	end
	return wanted
end

-- Every control parameter of the plug-in, as Ardour numbers them for get/set_processor_param.
local function controls(proc)
	local plug = proc:to_insert():plugin(0)
	local list = {}
	local n = 0
	for j = 0, plug:parameter_count() - 1 do
		if plug:parameter_is_control(j) then
			local _, refs = plug:get_parameter_descriptor(j, ARDOUR.ParameterDescriptor())
			local points = {}
			for label, value in pairs(ARDOUR.LuaAPI.desc_scale_points(refs[2])) do
				points[#points + 1] = { label = label, value = value }
			end
			table.sort(points, function(a, b) return a.value < b.value end)
			list[#list + 1] = { n = n, port = j, label = plug:parameter_label(j), input = plug:parameter_is_input(j),
			                    desc = refs[2], points = points }
			n = n + 1
		end
	end
	return list
end

-- The label Ardour shows for a choice: the scale point whose value is the parameter's.
local function shown(c, value)
	for _, p in ipairs(c.points) do
		if math.abs(p.value - value) < 1e-6 then return p.label end
	end
	return nil
end

local function resolve(c, text)
	if text:sub(1, 1) == "@" then
		for _, p in ipairs(c.points) do
			if p.label == text:sub(2) then return p.value end
		end
		return nil
	end
	return tonumber(text)
end

local function find_plugin()
	if ptype == "LV2" then
		return ARDOUR.LuaAPI.new_plugin(Session, pname, ARDOUR.PluginType.LV2, "")
	end
	for info in ARDOUR.LuaAPI.list_plugins():iter() do
		if info.name == pname and info.type == ARDOUR.PluginType.VST3 then
			print("result: VST3 found as " .. info.unique_id)
			return ARDOUR.LuaAPI.new_plugin(Session, info.unique_id, ARDOUR.PluginType.VST3, "")
		end
	end
	return nil
end

AudioEngine:set_backend("JACK", "", "")
if AudioEngine:start(false) ~= 0 then
	print("FAILED: Ardour cannot start its JACK backend")
	quit()
end

if mode == "create" then
	assert(create_session(dir, name, 48000), "cannot create the session")
	local tracks = Session:new_audio_track(2, 2, nil, 1, "Zadidaro", ARDOUR.PresentationInfo.max_order,
	                                       ARDOUR.TrackMode.Normal, true)
	local proc = find_plugin()
	if proc == nil or proc:isnil() then
		print("FAILED: Ardour does not load " .. ptype .. " " .. pname)
		close_session()
		quit()
	end
	tracks:front():add_processor_by_index(proc, 0, nil, true)
	local wanted = settings()
	for _, c in ipairs(controls(proc)) do
		if wanted[c.label] then
			local value = resolve(c, wanted[c.label])
			if value == nil then
				fail(c.label .. ": no choice " .. wanted[c.label])
			else
				ARDOUR.LuaAPI.set_processor_param(proc, c.n, value)
				print(string.format("result: set %s = %s", c.label, ARDOUR.LuaAPI.ascii_dtostr(value)))
			end
			wanted[c.label] = nil
		end
	end
	for label, _ in pairs(wanted) do fail("no parameter labelled " .. label) end
	sleep(settle) -- the engine runs the plug-in in the meantime, so it has taken the values before the save
	Session:save_state("", false, false, false, false, false)
	close_session()
else
	assert(load_session(dir, name), "cannot open the session")
	sleep(1)
	local proc = nil
	for route in Session:get_routes():iter() do
		if route:name() == "Zadidaro" then proc = route:nth_plugin(0) end
	end
	if proc == nil or proc:isnil() then
		print("FAILED: the reopened session has no plug-in on the track")
		close_session()
		quit()
	end
	local wanted = settings()
	local out = io.open(os.getenv("HC_LIST"), "w")
	local inputs, choices, changed = 0, 0, 0
	for _, c in ipairs(controls(proc)) do
		local value = ARDOUR.LuaAPI.get_processor_param(proc, c.n, true)
		local line = string.format("%3d %-26s %s", c.n, c.label, ARDOUR.LuaAPI.ascii_dtostr(value))
		if c.input then
			inputs = inputs + 1
			local expect = c.desc.normal
			if wanted[c.label] then
				expect = resolve(c, wanted[c.label]) or expect
				changed = changed + 1
				line = line .. "  (set)"
			end
			if math.abs(value - expect) > 1e-4 * math.max(1, math.abs(expect)) then
				fail(string.format("%s is %s, expected %s", c.label, ARDOUR.LuaAPI.ascii_dtostr(value),
				                   ARDOUR.LuaAPI.ascii_dtostr(expect)))
			end
		else
			line = line .. "  (output)"
		end
		if #c.points > 0 then
			choices = choices + 1
			local names = {}
			for _, p in ipairs(c.points) do names[#names + 1] = p.label end
			local label = shown(c, value)
			line = line .. string.format("  shows \"%s\" of [%s]", label or "?", table.concat(names, ", "))
			if label == nil then fail(c.label .. " shows no name for " .. ARDOUR.LuaAPI.ascii_dtostr(value)) end
		end
		line = line .. string.format("  range %s .. %s", ARDOUR.LuaAPI.ascii_dtostr(c.desc.lower),
		                             ARDOUR.LuaAPI.ascii_dtostr(c.desc.upper))
		out:write(line .. "\n")
	end
	out:close()
	print(string.format("result: %d input parameters, %d set and read back, %d choices with names", inputs, changed,
	                    choices))
	for label in string.gmatch(os.getenv("HC_CHOICES") or "", "[^;]+") do
		for _, c in ipairs(controls(proc)) do
			if c.label == label then
				local desc = c.desc
				print(string.format("result: %s: range %s .. %s, enumeration %s, integer steps %s, %d names",
				                    label, ARDOUR.LuaAPI.ascii_dtostr(desc.lower), ARDOUR.LuaAPI.ascii_dtostr(desc.upper),
				                    tostring(desc.enumeration), tostring(desc.integer_step), #c.points))
				if #c.points == 0 then
					if os.getenv("HC_NAMES") == "note" then
						print("result: NOTE: " .. label .. " is a choice, but Ardour has no names for it")
					else
						fail(label .. " is a choice, but Ardour has no names for it")
					end
				end
			end
		end
	end
	local probe_label, probe_value = string.match(os.getenv("HC_PROBE") or "", "([^=]+)=(.+)")
	if probe_label then
		for _, c in ipairs(controls(proc)) do
			if c.label == probe_label then ARDOUR.LuaAPI.set_processor_param(proc, c.n, tonumber(probe_value)) end
		end
		sleep(settle)
	end
	Session:save_state("", false, false, false, false, false)
	close_session()
end
if failures > 0 then print("FAILED: " .. failures .. " parameter(s) not as expected") end
