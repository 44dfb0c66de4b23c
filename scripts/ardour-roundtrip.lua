-- Orvane 76 in Ardour, headless (ardour7-lua, Ardour's dummy audio backend).
--   ardour7-lua ardour-roundtrip.lua create DIR
--     A session in DIR: the dummy backend's sine on track "Wet" (the mono
--     plug-in with the fixed input reference and Output level -3 dB, panned
--     left) and on track "Dry" (panned right); a stereo track with the stereo
--     plug-in at Ratio 20:1 and Oversampling 2x, its output connected nowhere.
--     Saves, then exports four seconds of the master bus to DIR/export/check.wav.
--   ardour7-lua ardour-roundtrip.lua reopen DIR
--     Reopens the session with a silent input, prints the stereo plug-in's
--     parameters, saves it again (the plug-in's state with its learned peak
--     goes into DIR/plugins), then loads a factory preset, prints them again
--     and saves once more.
-- Each run prints "finished" once its work is on disk: Ardour 7.3's Lua
-- session now and then crashes when it frees its export objects, here on
-- exit (with its own plug-ins as well).
-- The export needs an export preset for 32-bit float WAV without normalising
-- in XDG_CONFIG_HOME/ardour7/export (scripts/ardour-check.sh writes one).

local STEREO = "http://orvane76.dev/lv2/u76"
local MONO = "http://orvane76.dev/lv2/u76-mono"
local EXPORT_PRESET = "6c0f7a52-76e1-4b1e-9d1a-0a7600000001"
local RATIO, INPUT_REF, OUTPUT_LEVEL, OVERSAMPLING = 4, 16, 17, 19

-- Ardour's export objects corrupt the heap when they are freed (seen with
-- Ardour's own plug-ins as well): keep the collector from freeing them
-- before the work is on disk.
collectgarbage("stop")

local mode, dir = arg[1], arg[2]
assert(mode == "create" or mode == "reopen", "usage: ardour-roundtrip.lua create|reopen DIR")
local name = "roundtrip"

local function engine(device)
  local backend = AudioEngine:set_backend("None (Dummy)", "", "")
  backend:set_device_name(device)
  assert(AudioEngine:start(false) == 0, "the dummy backend did not start")
end

-- A track whose outputs go to the master bus when `toMaster`, with the
-- plug-in `uri` (if given) inserted. Ardour's own automatic connections are
-- off (they are made later, from another thread, and would race with these).
local function track(s, channels, label, uri, pan, toMaster)
  local t = s:new_audio_track(channels, 2, nil, 1, label, ARDOUR.PresentationInfo.max_order,
                              ARDOUR.TrackMode.Normal, true):front()
  t:input():disconnect_all(nil)
  t:output():disconnect_all(nil)
  if toMaster then
    for c = 0, 1 do t:output():audio(c):connect(s:master_out():input():audio(c):name()) end
  end
  t:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
  if pan then t:pan_azimuth_control():set_value(pan, PBD.GroupControlDisposition.NoGroup) end
  if not uri then return t, nil end
  local p = ARDOUR.LuaAPI.new_plugin(s, uri, ARDOUR.PluginType.LV2, "")
  assert(not p:isnil(), "Ardour does not find " .. uri)
  t:add_processor_by_index(p, 0, nil, true)
  return t, p
end

-- Feeds a track from the first capture ports (the dummy backend's sine).
local function listen(t)
  for c = 0, t:n_inputs():n_audio() - 1 do t:input():audio(c):connect("system:capture_" .. (c + 1)) end
end

-- Says so once the work is on disk (flushed: a crash would lose it), then closes.
local function finished()
  print("finished")
  io.stdout:flush()
  close_session()
end

local function report(p, label)
  local values = {}
  for _, id in ipairs({RATIO, OVERSAMPLING, 0, 2, 3}) do
    values[#values + 1] = id .. "=" .. ARDOUR.LuaAPI.get_processor_param(p, id, true)
  end
  print(label .. " " .. table.concat(values, " "))
  io.stdout:flush()
end

if mode == "create" then
  engine("Sine Wave")
  ARDOUR.config():set_input_auto_connect(ARDOUR.AutoConnectOption.ManualConnect)
  ARDOUR.config():set_output_auto_connect(ARDOUR.AutoConnectOption.ManualConnect)
  local s = create_session(dir, name, 48000)
  assert(s, "no session")
  local wt, wet = track(s, 1, "Wet", MONO, 0, true)
  local dt = track(s, 1, "Dry", nil, 1, true)
  local st, stereo = track(s, 2, "Stereo", STEREO, nil, false)
  -- Settings that need no rebuilt circuit, so the export does not depend on
  -- when the host's worker delivers one; set before any sound arrives.
  ARDOUR.LuaAPI.set_processor_param(wet, INPUT_REF, 1)
  ARDOUR.LuaAPI.set_processor_param(wet, OUTPUT_LEVEL, -3)
  ARDOUR.LuaAPI.set_processor_param(stereo, RATIO, 3)
  ARDOUR.LuaAPI.set_processor_param(stereo, OVERSAMPLING, 1)
  for _, t in ipairs({wt, dt, st}) do listen(t) end
  -- Let the stereo plug-in learn the input's peak.
  ARDOUR.LuaAPI.usleep(500000)
  report(stereo, "created")
  assert(s:save_state("", false, false, false, false, false) == 0, "saving failed")
  local e = s:simple_export()
  e:set_folder(dir .. "/export")
  e:set_name("check")
  e:set_range(0, 4 * 48000)
  assert(e:set_preset(EXPORT_PRESET), "the float WAV export preset is missing")
  assert(e:run_export(), "the export failed")
  finished()
else
  engine("Silence")
  local s = load_session(dir, name)
  assert(s, "the session did not open")
  local stereo = s:route_by_name("Stereo"):nth_plugin(0)
  assert(not stereo:isnil(), "the stereo plug-in is gone")
  report(stereo, "reopened")
  ARDOUR.LuaAPI.usleep(200000)
  assert(s:save_state("", false, false, false, false, false) == 0, "saving failed")
  local plugin = stereo:to_insert():plugin(0)
  local preset = plugin:preset_by_label("Room mics, all buttons")
  assert(preset, "the factory preset is not offered")
  assert(plugin:load_preset(preset), "the preset did not load")
  ARDOUR.LuaAPI.usleep(200000)
  report(stereo, "preset")
  assert(s:save_state("", false, false, false, false, false) == 0, "saving failed")
  finished()
end
