-- One of Oskel Synth's instruments in Ardour's headless Lua session tool (ardour7-lua), VST3 and LV2 side by side:
--   ardour7-lua ardour-instrument.lua <session folder> <VST3 class id> <LV2 URI> <strict|flexible>
-- Per format, the instrument goes on a MIDI track made the way Ardour's "Add Track" dialog makes one: one MIDI
-- output asked for, and Ardour gives the track the audio outputs it finds the instrument needs. With strict I/O
-- (Ardour's default for a new track) that is two, whatever the instrument offers; without, all of the
-- instrument's outputs. An audio track of that many channels records them while one note is played. The shell
-- script checks what this prints:
--   engine <sample rate> <block size>
--   info <format> <is instrument> <audio outputs> <midi inputs>   the plug-in as Ardour lists it
--   outputs <format> <track's audio outputs> <plug-in insert's audio outputs>
--   latency <format> <plug-in insert's latency> <track's latency>   in samples, once the instrument has played
--   take <format> <channel> <file>                                   one line per recorded channel
-- and "failed <why>" (with a non-zero exit through error) when the host refuses something.

local folder, strictIo = arg[1], arg[4] == "strict"
local formats = {
	{ name = "VST3", id = arg[2], type = ARDOUR.PluginType.VST3 },
	{ name = "LV2", id = arg[3], type = ARDOUR.PluginType.LV2 },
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

check (create_session (folder, "oskel", 48000), "cannot create a session")
print (string.format ("engine %d %d", Session:nominal_sample_rate (), Session:get_block_size ()))

for _, format in ipairs (formats) do
	local info = ARDOUR.LuaAPI.new_plugin_info (format.id, format.type)
	check (not info:isnil (), format.name .. ": the host does not list " .. format.id)
	print (string.format ("info %s %s %d %d", format.name, tostring (info:is_instrument ()),
	                      info.n_outputs:n_audio (), info.n_inputs:n_midi ()))

	local oneMidi = ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1)
	local synths = Session:new_midi_track (oneMidi, oneMidi, strictIo, info, nil, nil, 1, "Synth" .. format.name,
	                                       ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false, false)
	check (synths:size () == 1, format.name .. ": no synth track")

	local synth = synths:front ()
	local channels = synth:output ():n_ports ():n_audio ()
	print (string.format ("outputs %s %d %d", format.name, channels,
	                      synthInsert (format):to_insert ():output_streams ():n_audio ()))
	check (channels > 0, format.name .. ": the synth track has no audio output")

	-- Ardour pans a track of more than two outputs with VBAP, each channel a source placed among as many
	-- speakers, which would stir the AmbiX channels into each other. An ambisonic field must leave the track as
	-- it is, so its panner is bypassed, as on any ambisonic track in Ardour.
	if channels > 2 then
		synth:panner_shell ():set_bypassed (true)
	end

	local takes = Session:new_audio_track (channels, channels, nil, 1, "Take" .. format.name,
	                                       ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false, false)
	check (takes:size () == 1, format.name .. ": no take track")

	local take = takes:front ()
	take:input ():disconnect_all (nil)
	for channel = 0, channels - 1 do
		check (take:input ():audio (channel):connect (synth:output ():audio (channel):name ()) == 0,
		       format.name .. ": cannot connect the take track")
	end
	take:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
end

-- Half a second of silence, the note held for a second, then two seconds for the release to die away.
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
	print (string.format ("latency %s %d %d", format.name, synthInsert (format):signal_latency (),
	                      track ("Synth" .. format.name):signal_latency ()))

	local regions = track ("Take" .. format.name):playlist ():region_list ()
	check (regions:size () == 1, format.name .. ": expected one take, found " .. regions:size ())

	for region in regions:iter () do
		local audio = region:to_audioregion ()
		for channel = 0, audio:n_channels () - 1 do
			print (string.format ("take %s %d %s", format.name, channel, audio:source (channel):to_filesource ():path ()))
		end
	end
end

-- Ardour tears a session down by reconfiguring the plug-ins' buses while they are still active, which a VST3
-- host must not do (JUCE's VST3 wrapper asserts on it in a Debug build); deactivating the synths first, as
-- Ardour's own "deactivate" does, keeps the host within the rules and the log free of that assertion.
for _, format in ipairs (formats) do synthInsert (format):deactivate () end
sleep (0.2)
close_session ()
print ("done")
