-- Run by ardour-lua (headless): a session with one mono audio track holding the Ostrevane VST3, synced to JACK's
-- transport, so that the windowed Ardour's transport shows in JACK.
--
-- usage: ardour7-lua ardour_session.lua FOLDER NAME
local folder, name = arg[1], arg[2]
local session = create_session (folder, name, 48000)
assert (session, "could not create the session in " .. folder)
local tracks = session:new_audio_track (1, 2, nil, 1, "Guitar", ARDOUR.PresentationInfo.max_order,
                                        ARDOUR.TrackMode.Normal, true)
assert (tracks:size () == 1, "could not add the track")
local plugin = ARDOUR.LuaAPI.new_plugin (session, "Ostrevane", ARDOUR.PluginType.VST3, "")
assert (not plugin:isnil (), "Ardour does not list the Ostrevane VST3")
assert (tracks:front ():add_processor_by_index (plugin, 0, nil, true) == 0, "could not add the plug-in")
session:cfg ():set_external_sync (true)
session:save_state ("", false, false, false, false, false)
close_session ()
