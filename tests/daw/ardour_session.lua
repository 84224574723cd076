-- Run by ardour-lua (headless): a session with mono audio tracks ("Guitar", then "Rhythm"), each holding the
-- Ostrevane VST3, synced to JACK's transport, so that the windowed Ardour's transport shows in JACK.
--
-- usage: ardour7-lua ardour_session.lua FOLDER NAME [TRACKS]   (1 or 2 tracks; 1 unless given)
local folder, name, count = arg[1], arg[2], tonumber (arg[3] or "1")
local session = create_session (folder, name, 48000)
assert (session, "could not create the session in " .. folder)
for _, track_name in ipairs ({ "Guitar", "Rhythm" }) do
  if count <= 0 then break end
  count = count - 1
  local tracks = session:new_audio_track (1, 2, nil, 1, track_name, ARDOUR.PresentationInfo.max_order,
                                          ARDOUR.TrackMode.Normal, true)
  assert (tracks:size () == 1, "could not add the track " .. track_name)
  local plugin = ARDOUR.LuaAPI.new_plugin (session, "Ostrevane", ARDOUR.PluginType.VST3, "")
  assert (not plugin:isnil (), "Ardour does not list the Ostrevane VST3")
  assert (tracks:front ():add_processor_by_index (plugin, 0, nil, true) == 0, "could not add the plug-in")
end
session:cfg ():set_external_sync (true)
session:save_state ("", false, false, false, false, false)
close_session ()
