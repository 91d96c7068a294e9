-- Oskel Synth in Ardour's headless Lua session tool (ardour7-lua), both plug-in formats side by side:
--   ardour7-lua ardour-session.lua <session folder> <Output value VST3> <Output value LV2>
-- One session holds, per format, a MIDI track with the synth and a stereo audio track that records it.
-- First take: the default patch. Then the synth's Output control goes down, the session is saved, closed and
-- opened again, and the second take is recorded from the reopened session. The shell script listens to the
-- takes; this script prints what it needs as lines of words:
--   info <format> <is instrument> <audio outputs> <midi inputs>
--   take <format> <take number> <left file> <right file>
-- and "failed <why>" (with a non-zero exit through error) when the host refuses something.

local folder, outputValue = arg[1], { VST3 = tonumber (arg[2]), LV2 = tonumber (arg[3]) }

-- How Ardour finds each format and names its Output control: VST3 parameters appear by their display name,
-- LV2 patch parameters as property controls named after their URI.
local formats = {
	{ name = "VST3", id = "ABCDEF019182FAEB4F736B6C4F736B31", type = ARDOUR.PluginType.VST3, output = "Output" },
	{ name = "LV2", id = "urn:oskel:oskelsynth", type = ARDOUR.PluginType.LV2,
	  output = "property-urn:oskel:oskelsynth:gain" },
}

local note, velocity = 60, 100

local function check (condition, why)
	if not condition then
		print ("failed " .. why)
		error (why)
	end
end

local function track (name)
	local route = Session:route_by_name (name)
	check (not route:isnil () and not route:to_track ():isnil (), "no track " .. name)
	return route:to_track ()
end

local function synthInsert (format)
	local proc = track ("Synth" .. format.name):nth_plugin (0)
	check (not proc:isnil (), format.name .. ": no plug-in on the synth track")
	return proc
end

local function controlNamed (proc, name)
	local automatable = proc:to_automatable ()

	for parameter in automatable:all_automatable_params ():iter () do
		local control = automatable:automation_control (parameter, false)
		if not control:isnil () and control:name () == name then
			return control
		end
	end

	check (false, "no control " .. name)
end

-- MIDI bytes straight into the track's input, as a controller would play them.
local function send (format, status)
	local parser = ARDOUR.RawMidiParser ()
	local midiTrack = track ("Synth" .. format.name):to_midi_track ()

	for _, byte in ipairs ({ status, note, status == 0x90 and velocity or 0 }) do
		if parser:process_byte (byte) then
			midiTrack:write_immediate_event (Evoral.EventType.MIDI_EVENT, parser:buffer_size (), parser:midi_buffer ())
		end
	end
end

local function regionNames (format)
	local names = {}
	for region in track ("Take" .. format.name):playlist ():region_list ():iter () do
		names[region:name ()] = true
	end
	return names
end

-- Rolls the transport with the take tracks armed: half a second of silence, the note held for a second,
-- then two seconds for the release to die away. Prints the new region of each take track.
local function recordTake (number)
	local before = {}
	for _, format in ipairs (formats) do
		before[format.name] = regionNames (format)
		track ("Take" .. format.name):rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
	end

	Session:maybe_enable_record (false)
	Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	sleep (0.5)
	check (Session:actively_recording (), "the session does not record")

	for _, format in ipairs (formats) do send (format, 0x90) end
	sleep (1.0)
	for _, format in ipairs (formats) do send (format, 0x80) end
	sleep (2.0)

	Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	sleep (0.5)
	Session:disable_record (false, false)

	for _, format in ipairs (formats) do
		local found = false
		for region in track ("Take" .. format.name):playlist ():region_list ():iter () do
			if not before[format.name][region:name ()] then
				local audio = region:to_audioregion ()
				check (audio:n_channels () == 2, format.name .. ": the take is not stereo")
				print (string.format ("take %s %d %s %s", format.name, number,
				                      audio:source (0):to_filesource ():path (),
				                      audio:source (1):to_filesource ():path ()))
				found = true
			end
		end
		check (found, format.name .. ": nothing recorded")
	end
end

-- A fresh session: per format, the synth on a MIDI track (found by the id the host lists it under) and
-- a stereo audio track fed from the synth's two outputs.
check (create_session (folder, "oskel", 48000), "cannot create a session")

for _, format in ipairs (formats) do
	local info = ARDOUR.LuaAPI.new_plugin_info (format.id, format.type)
	check (not info:isnil (), format.name .. ": the host does not list " .. format.id)
	print (string.format ("info %s %s %d %d", format.name, tostring (info:is_instrument ()),
	                      info.n_outputs:n_audio (), info.n_inputs:n_midi ()))

	local midiIn = ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1)
	local stereo = ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2)
	local synth = Session:new_midi_track (midiIn, stereo, true, info, nil, nil, 1, "Synth" .. format.name,
	                                      ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false, false)
	check (synth:size () == 1, format.name .. ": no synth track")

	local takes = Session:new_audio_track (2, 2, nil, 1, "Take" .. format.name,
	                                       ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false, false)
	check (takes:size () == 1, format.name .. ": no take track")

	local take = takes:front ()
	take:input ():disconnect_all (nil)
	for channel = 0, 1 do
		check (take:input ():audio (channel):connect (synth:front ():output ():audio (channel):name ()) == 0,
		       format.name .. ": cannot connect the take track")
	end
end

recordTake (1)

for _, format in ipairs (formats) do
	controlNamed (synthInsert (format), format.output):set_value (outputValue[format.name],
	                                                              PBD.GroupControlDisposition.NoGroup)
end

sleep (0.2) -- the new values reach the plug-ins with the next processed cycles

-- Saves, then closes. Ardour tears a session down by reconfiguring the plug-ins' buses while they are still
-- active, which a VST3 host must not do (JUCE's VST3 wrapper asserts on it in a Debug build); a user
-- would not notice, but deactivating the synths after saving, as Ardour's own "deactivate" does, keeps the
-- host within the rules and the log free of that assertion.
local function saveAndClose ()
	Session:save_state ("")
	for _, format in ipairs (formats) do synthInsert (format):deactivate () end
	sleep (0.2)
	close_session ()
end

saveAndClose ()
check (load_session (folder, "oskel"), "cannot open the saved session")
recordTake (2)
saveAndClose ()
print ("done")
