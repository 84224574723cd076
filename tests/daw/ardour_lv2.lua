-- Run by ardour-lua (headless, on its "None (Dummy)" backend) with the Ostrevane LV2 on LV2_PATH.
--
-- usage: ardour7-lua ardour_lv2.lua export FOLDER NAME SECONDS
--          a session with a mono track "Guitar": Ardour's own sine generator (SinGen, a held 220 Hz note) into the
--          plug-in; exported to FOLDER/export/plain.wav (16-bit WAV, the master's two channels), then again with an
--          automation lane on the plug-in's Output Gain in Play: 0 dB to the middle, -18 dB from there
--          (automated.wav)
--        ardour7-lua ardour_lv2.lua reload FOLDER NAME PRESET
--          opens the session, runs the engine a little, saves the plug-in's live state as the user preset PRESET
--          (under $HOME/.lv2) and the session again
local mode, folder, name = arg[1], arg[2], arg[3]
local uri = "https://mirelska.example/plugins/ostrevane"
local rate = 48000

local function ostrevane (track)
  for n = 0, 8 do
    local processor = track:nth_plugin (n)
    if processor:isnil () then break end
    if processor:name () == "Ostrevane" then return processor end
  end
  error ("no Ostrevane on the track")
end

if mode == "export" then
  local length = math.floor (tonumber (arg[4]) * rate)
  local session = create_session (folder, name, rate)
  assert (session, "could not create the session in " .. folder)
  local tracks = session:new_audio_track (1, 2, nil, 1, "Guitar", ARDOUR.PresentationInfo.max_order,
                                          ARDOUR.TrackMode.Normal, true)
  assert (tracks:size () == 1, "could not add the track")
  local track = tracks:front ()
  local sine = ARDOUR.LuaAPI.new_plugin (session, "SinGen", ARDOUR.PluginType.Lua, "")
  assert (not sine:isnil (), "Ardour has no SinGen")
  assert (track:add_processor_by_index (sine, 0, nil, true) == 0, "could not add SinGen")
  ARDOUR.LuaAPI.set_processor_param (sine, 0, 220)
  ARDOUR.LuaAPI.set_processor_param (sine, 1, -12)
  local plugin = ARDOUR.LuaAPI.new_plugin (session, uri, ARDOUR.PluginType.LV2, "")
  assert (not plugin:isnil (), "Ardour does not list the Ostrevane LV2")
  assert (track:add_processor_by_index (plugin, 1, nil, true) == 0, "could not add the plug-in")
  assert (ARDOUR.LuaAPI.wait_for_process_callback (20, 5000), "the engine does not run")

  local function export (file)
    local export = session:simple_export ()
    assert (export:check_outputs (), "nothing to export")
    export:set_folder (folder .. "/export")
    export:set_name (file)
    export:set_range (0, length)
    -- Ardour's own "WAV @ session-rate" preset (wav.preset)
    assert (export:set_preset ("75969a1c-3133-4694-864b-a1fa50e43348"), "no WAV export preset")
    assert (export:run_export (), "the export of " .. file .. " failed")
  end
  export ("plain")

  -- The lane of the plug-in's Output Gain, found by its name among the plug-in's parameters (Ardour counts its
  -- output ports too, and refuses those).
  local lane, values, descriptor
  for n = 0, 20 do
    local ok, list, curve, parameter = pcall (ARDOUR.LuaAPI.plugin_automation, ostrevane (track), n)
    if ok and not list:isnil () and parameter.label == "Output Gain" then
      lane, values, descriptor = list, curve, parameter
      break
    end
  end
  assert (lane, "no automation lane for Output Gain")
  assert (descriptor.lower == -18, "Output Gain goes down to " .. descriptor.lower)
  local half = length // 2
  values:add (Temporal.timepos_t (0), 0, false, false)
  -- (the lane counts its time in beats: a point one sample before the middle would fall on the middle's tick)
  values:add (Temporal.timepos_t (half - rate // 100), 0, false, false)
  values:add (Temporal.timepos_t (half), -18, false, false)
  values:add (Temporal.timepos_t (length), -18, false, false)
  local control
  for port = 0, 30 do
    local found = ostrevane (track):to_automatable ():automation_control (
      Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, port), false)
    if not found:isnil () and found:name () == "Output Gain" then control = found break end
  end
  assert (control, "no control for Output Gain")
  control:set_automation_state (ARDOUR.AutoState.Play)
  print ("Output Gain at the start and at the end:", values:eval (Temporal.timepos_t (0)),
         values:eval (Temporal.timepos_t (length - 1)))
  export ("automated")
  -- Both exports are written. ardour-lua 7.3 then now and then corrupts its heap while the session closes (an
  -- abort in free()): seen as often with a DPF plug-in from Debian (ZamTube) in the plug-in's place, so the work is
  -- reported done here, before the close.
  print ("done")
  close_session ()
  return
elseif mode == "reload" then
  local session = load_session (folder, name)
  assert (session, "could not open the session " .. folder .. "/" .. name)
  assert (ARDOUR.LuaAPI.wait_for_process_callback (20, 5000), "the engine does not run")
  local track = session:route_by_name ("Guitar")
  assert (not track:isnil (), "no track Guitar")
  local plugin = ostrevane (track):to_insert ():plugin (0)
  -- What Ardour holds for each control port (its own copy, which by design the restored state does not change).
  for n = 0, 20 do
    local ok, list, curve, parameter = pcall (ARDOUR.LuaAPI.plugin_automation, ostrevane (track), n)
    if ok and not list:isnil () then
      print ("port value", parameter.label, (ARDOUR.LuaAPI.get_processor_param (ostrevane (track), n)))
    end
  end
  assert (plugin:save_preset (arg[4]).valid, "could not save the preset " .. arg[4])
  session:save_state ("", false, false, false, false, false)
  close_session ()
else
  error ("usage: ardour7-lua ardour_lv2.lua export FOLDER NAME SECONDS | reload FOLDER NAME PRESET")
end
print ("done")
