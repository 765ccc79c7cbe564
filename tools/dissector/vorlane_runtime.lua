-- The runtime: walks GENERATED (above) as the console's inspector walks its
-- layouts. Wireshark's own GIOP dissector shows the headers; this adds a
-- "vorlane" tree with the body's fields. Positions are message offsets:
-- CDR aligns from the GIOP message start, in the byte order of the flags.

local vorlane = Proto("vorlane", "Vorlane DUV device bodies")

local GIOP_HEADER = 12
-- The output stream texts walk body positions in a signed 16-bit range.
local LAST_POSITION = 32767
local ALIGNED_LENGTH_MAX = 32764
-- The console reads at most this many records of a source list.
local RECORD_SLOTS = 10

local REPLY_STATUS = {[0] = "NO_EXCEPTION", "USER_EXCEPTION", "SYSTEM_EXCEPTION", "LOCATION_FORWARD"}

-- ---- fields -----------------------------------------------------------------

-- Every field is registered under the filter name its layout gives it
-- (GENERATED: abbrev, blurb, value names), never under a name made here.
local pf = {}          -- by filter name
local pf_kind = {}     -- "number", "hex", "signed", "string", "bytes"

local function register(abbrev, label, kind, blurb, value_names)
  if pf[abbrev] then
    if pf_kind[abbrev] ~= kind then
      error("vorlane: field " .. abbrev .. " is both " .. pf_kind[abbrev] .. " and " .. kind)
    end
    return pf[abbrev]
  end
  if kind == "number" then
    pf[abbrev] = ProtoField.uint32(abbrev, label, base.DEC, value_names, nil, blurb)
  elseif kind == "hex" then
    pf[abbrev] = ProtoField.uint32(abbrev, label, base.HEX, value_names, nil, blurb)
  elseif kind == "signed" then
    pf[abbrev] = ProtoField.int32(abbrev, label, base.DEC, value_names, nil, blurb)
  elseif kind == "bytes" then
    pf[abbrev] = ProtoField.bytes(abbrev, label, base.SPACE, blurb)
  else
    -- (ProtoField.string drops a description.)
    pf[abbrev] = ProtoField.new(label, abbrev, ftypes.STRING, nil, nil, nil, blurb)
  end
  pf_kind[abbrev] = kind
  return pf[abbrev]
end

local KIND = {octet = "number", ushort = "number", ulong = "number", short = "signed", long = "signed",
              string = "string", group = "string", skip = "bytes"}

-- A layout field as its own kind says (or as `kind`); a CDR string, and a
-- "string_with_length", has its length under its name and ".length".
local function field(f, kind)
  if (not kind and f.type == "string") or kind == "string_with_length" then
    register(f.abbrev .. ".length", "Length", "number", "The length of " .. f.name .. ", its zero byte included")
    kind = "string"
  end
  return register(f.abbrev, f.name, kind or KIND[f.type], f.blurb, f.value_names)
end

-- The fields around the bodies: no length of their own.
local function meta(abbrev, kind)
  local f = GENERATED.meta[abbrev]
  if not f then error("vorlane: no field " .. abbrev .. " among the generated ones") end
  return field(f, kind or KIND[f.type])
end

-- What each custom kind registers for its field.
local CUSTOM = {}

local function register_layout(layout)
  for _, f in ipairs(layout) do
    if f.type == "custom" then
      local custom = CUSTOM[f.custom]
      if not custom then error("vorlane: no reading for the custom field kind " .. f.custom) end
      custom.register(f)
    else
      field(f)
    end
  end
end

local F_OPERATION = meta("vorlane.operation")
local F_CAPTION = meta("vorlane.caption")
-- As the console writes it: the number, whatever the message's byte order.
local F_REQUEST_ID = meta("vorlane.request_id", "hex")
local F_ARGUMENTS = meta("vorlane.arguments")
local F_RESULT = meta("vorlane.result")
local F_EXCEPTION = meta("vorlane.exception")
local F_REPOSITORY_ID = meta("vorlane.exception.repository_id")
local F_TYPE_ID = meta("vorlane.exception.type_id")
local F_MINOR_CODE = meta("vorlane.exception.minor_code")
local F_COMPLETION = meta("vorlane.exception.completion_status")
local F_REASON = meta("vorlane.exception.reason")
local F_ALIGNMENT = meta("vorlane.alignment")
local F_NOT_READ = meta("vorlane.not_read")
local F_LEFT_OVER = meta("vorlane.left_over")
local F_MEMBERS = meta("vorlane.exception.members")
local F_OBJECT_REFERENCE = meta("vorlane.exception.object_reference")
-- Each message or run of dropped bytes the stream is cut into, by what it is.
local F_MESSAGE = meta("vorlane.message")

-- The flaws the inspector marks, with the same severity it shows them by.
local SEVERITY = {error = expert.severity.ERROR, warn = expert.severity.WARN, note = expert.severity.NOTE,
                  chat = expert.severity.CHAT}
local function flaw(abbrev, group)
  local f = GENERATED.flaws[abbrev]
  if not f then error("vorlane: no flaw " .. abbrev .. " among the generated ones") end
  return ProtoExpert.new(abbrev, f.summary, group, SEVERITY[f.severity])
end
local E_MISSING = flaw("vorlane.expert.missing", expert.group.MALFORMED)
local E_MALFORMED = flaw("vorlane.expert.malformed", expert.group.MALFORMED)
local E_LEFT_OVER = flaw("vorlane.expert.left_over", expert.group.PROTOCOL)

-- ---- reading ----------------------------------------------------------------

-- A message being walked: its tvb, where the body starts, its byte order.
local function new_ctx(tvb, body_start, le)
  return {tvb = tvb, body_start = body_start, body_len = tvb:len() - body_start, le = le}
end

local function padding(ctx, at, width)
  if width <= 1 then return 0 end
  return (width - (ctx.body_start + at) % width) % width
end

-- Every number is read here, by the console's one rule (ReadNumberAt): the
-- unsigned number of `width` (1 to 4) bytes at `pos` in `tvb`, of which the
-- first `limit` bytes are there to read; a number that runs past them reads
-- as the bytes present (0 when none). Also how many were present.
local function read_number(tvb, pos, width, le, limit)
  if width < 1 or width > 4 or pos < 0 or pos >= limit then return 0, 0 end
  local n = math.min(width, limit - pos)
  local r = tvb:range(pos, n)
  if le then return r:le_uint(), n end
  return r:uint(), n
end

-- The same rule over a Lua string (the stream's buffered bytes), `pos`
-- counted from 0.
local function string_number(bytes, pos, width, le)
  local limit = #bytes
  if width < 1 or width > 4 or pos < 0 or pos >= limit then return 0, 0 end
  local n = math.min(width, limit - pos)
  local value = 0
  for i = 1, n do
    local b = le and bytes:byte(pos + n - i + 1) or bytes:byte(pos + i)
    value = value * 256 + b
  end
  return value, n
end

-- The number of `width` bytes at body offset `at`, by the rule above.
local function number_at(ctx, at, width)
  if at < 0 or at >= ctx.body_len then return 0, 0 end
  return read_number(ctx.tvb, ctx.body_start + at, width, ctx.le, ctx.body_start + ctx.body_len)
end

-- The body's range from `from` to `to`, cut to the body; nil when empty.
local function body_range(ctx, from, to)
  from = math.max(0, math.min(from, ctx.body_len))
  to = math.min(to, ctx.body_len)
  if to <= from then return nil end
  return ctx.tvb:range(ctx.body_start + from, to - from)
end

local function add_padding(ctx, tree, at, width)
  local p = padding(ctx, at, width)
  local r = body_range(ctx, at, at + p)
  if r then
    local item = tree:add(F_ALIGNMENT, r)
    if r:len() < p then item:add_proto_expert_info(E_MISSING) end
  end
  return at + p
end

local function add_span(ctx, tree, pfield, from, to, label)
  local r = body_range(ctx, from, to)
  if not r then return nil end
  local item = tree:add(pfield, r)
  if label then item:set_text(label .. ": " .. tostring(r:bytes())) end
  return item
end

-- The words for a number its value strings do not name (they name the rest).
local function value_name(f, value)
  if f.value_names and f.value_names[value] then return nil end
  return f.other_values
end

-- A number field; nil value when it is missing.
local function add_number(ctx, tree, f, pfield, at, width, signed)
  local value, present = number_at(ctx, at, width)
  if present == 0 then
    local item = tree:add(pfield, ctx.tvb:range(0, 0), 0)
    item:append_text(" (missing: reads as 0)")
    item:add_proto_expert_info(E_MISSING)
    return item, value
  end
  if signed and width == 2 and value >= 0x8000 then value = value - 0x10000 end
  if signed and width == 4 and value >= 0x80000000 then value = value - 0x100000000 end
  local item = tree:add(pfield, ctx.tvb:range(ctx.body_start + at, present), value)
  if present < width then
    item:append_text(" (cut short: " .. present .. " of " .. width .. " bytes)")
    item:add_proto_expert_info(E_MISSING)
    return item, value
  end
  local words = f and value_name(f, value)
  if words then item:append_text(" (" .. words .. ")") end
  if f and f.expected and value ~= f.expected then
    item:add_proto_expert_info(E_MALFORMED, f.name .. " is " .. value .. ", not " .. f.expected)
  end
  return item, value
end

local WIDTH = {octet = 1, ushort = 2, short = 2, ulong = 4, long = 4}

-- A CDR string at `at` (aligned already); returns the offset after it.
local function add_string(ctx, tree, f, at)
  local pfield = pf[f.abbrev]
  local count, present_len = number_at(ctx, at, 4)
  if present_len < 4 then
    local item = tree:add(pfield, ctx.tvb:range(ctx.body_start + math.min(at, ctx.body_len), present_len), "")
    item:append_text(" (missing)")
    item:add_proto_expert_info(E_MISSING)
    return math.max(at, ctx.body_len)
  end
  local start = at + 4
  local present = math.min(count, ctx.body_len - math.min(start, ctx.body_len))
  local chars = present > 0 and ctx.tvb:range(ctx.body_start + start, present):raw() or ""
  local terminated = present == count and #chars > 0 and chars:sub(-1) == "\0"
  local text = terminated and chars:sub(1, -2) or chars
  if f.secret then text = string.rep("*", #text) end
  local item = tree:add(pfield, ctx.tvb:range(ctx.body_start + at, 4 + present), text)
  item:add(pf[f.abbrev .. ".length"], ctx.tvb:range(ctx.body_start + at, 4), count)
  if present < count then
    item:append_text(" (cut short: " .. present .. " of " .. count .. " bytes)")
    item:add_proto_expert_info(E_MISSING)
  elseif not terminated then
    item:append_text(" (no terminating zero)")
    item:add_proto_expert_info(E_MALFORMED, "no terminating zero")
  end
  return start + present
end

local walk

local function first_width(layout, i)
  local f = layout[i]
  if not f then return 1 end
  if f.type == "string" then return 4 end
  if f.type == "group" then return first_width(layout, i + 1) end
  return math.max(1, WIDTH[f.type] or 0)
end

local function summary(format, numbers)
  return (format:gsub("{(%d)}", function(d)
    local v = numbers[tonumber(d) + 1]
    return v and tostring(v) or "{" .. d .. "}"
  end))
end

-- A group of `members` under one item named `label`, its value the summary
-- over its numbers as the decoders read them; returns the offset after it.
local function walk_group(ctx, tree, pfield, label, format, members, at)
  at = add_padding(ctx, tree, at, first_width(members, 1))
  local numbers, cursor = {}, at
  for _, m in ipairs(members) do
    local width = WIDTH[m.type]
    if width then
      cursor = cursor + padding(ctx, cursor, width)
      local v = number_at(ctx, cursor, width)
      if m.type == "short" and v >= 0x8000 then v = v - 0x10000 end
      if m.type == "long" and v >= 0x80000000 then v = v - 0x100000000 end
      numbers[#numbers + 1] = v
      cursor = cursor + width
    end
  end
  local text = summary(format or "", numbers)
  local start = math.min(at, ctx.body_len)
  local item = tree:add(pfield, ctx.tvb:range(ctx.body_start + start, 0), text)
  item:set_text(label .. ": " .. text)
  local stop = walk(members, ctx, item, at)
  item:set_len(math.max(0, math.min(stop, ctx.body_len) - start))
  return stop
end

-- Walks `layout` from body offset `at`; returns the offset after the last
-- field, the body's end when a custom field stopped the walk.
walk = function(layout, ctx, tree, at)
  local i = 1
  while i <= #layout do
    local f = layout[i]
    local t = f.type
    if t == "group" then
      local members = {}
      for j = i + 1, math.min(i + (f.members or 0), #layout) do members[#members + 1] = layout[j] end
      at = walk_group(ctx, tree, pf[f.abbrev], f.name, f.summary, members, at)
      i = i + #members
    elseif t == "skip" then
      add_span(ctx, tree, pf[f.abbrev], at, at + f.size)
      at = at + f.size
    elseif t == "string" then
      at = add_padding(ctx, tree, at, 4)
      at = add_string(ctx, tree, f, at)
    elseif t == "custom" then
      local after = CUSTOM[f.custom].dissect(ctx, tree, f, at)
      if not after then return ctx.body_len end
      at = after
    else
      local width = WIDTH[t]
      at = add_padding(ctx, tree, at, width)
      ctx.last_item = add_number(ctx, tree, f, pf[f.abbrev], at, width, t == "short" or t == "long")
      at = at + width
    end
    i = i + 1
  end
  return at
end

-- ---- the custom kinds -------------------------------------------------------

-- The last 4 bytes of the body (the whole body when shorter) as the number.
CUSTOM.last_ulong = {
  register = function(f) field(f, "number") end,
  dissect = function(ctx, tree, f, at)
    local size = ctx.body_len
    if size >= 4 then add_span(ctx, tree, F_NOT_READ, 0, size - 4) end
    -- The ULong that ends the body; in a shorter body, the one at its start.
    local value, n = number_at(ctx, size < 4 and 0 or size - 4, 4)
    local item = tree:add(pf[f.abbrev], ctx.tvb:range(ctx.body_start + size - n, n), value)
    if n < 4 then
      item:append_text(n == 0 and " (missing: reads as 0)" or " (cut short: " .. n .. " of 4 bytes)")
      item:add_proto_expert_info(E_MISSING)
    else
      local words = value_name(f, value)
      if words then item:append_text(" (" .. words .. ")") end
    end
    return math.max(at, size)
  end,
}

-- The records the count just before them announces; at most RECORD_SLOTS
-- are read, the rest shown as not read.
CUSTOM.source_records = {
  register = function(f)
    field(f, "string")
    field(f.parts[1])
    register_layout(GENERATED.source_record.layout)
  end,
  dissect = function(ctx, tree, f, at)
    local announced = number_at(ctx, at - 4, 4)
    if announced > RECORD_SLOTS and ctx.last_item then
      ctx.last_item:append_text(" (the console reads the first " .. RECORD_SLOTS .. ")")
    end
    local record = GENERATED.source_record
    for i = 1, math.min(announced, RECORD_SLOTS) do
      local label = f.name .. " " .. i
      at = walk_group(ctx, tree, pf[f.abbrev], label, record.summary, record.layout, at)
    end
    if announced <= RECORD_SLOTS then return at end
    local size = 0
    for _, m in ipairs(record.layout) do size = size + (WIDTH[m.type] or 0) end
    local stop = at + size * (announced - RECORD_SLOTS)
    add_span(ctx, tree, pf[f.parts[1].abbrev], at, stop,
             "Records " .. (RECORD_SLOTS + 1) .. " to " .. announced)
    return stop
  end,
}

-- The two stream texts of the output service reply: stepped over by their
-- lengths, not read as CDR strings; the output's zero first length is read
-- once more from the next 4 bytes.
local function aligned_length(count)
  if count > ALIGNED_LENGTH_MAX then return nil end
  if count <= 4 then return 4 end
  return math.floor((count + 3) / 4) * 4
end

local function stream_text(zero_means_skip)
  return {
    register = function(f)
      field(f, "string_with_length")
      for _, part in ipairs(f.parts or {}) do field(part) end
    end,
    dissect = function(ctx, tree, f, at)
      local text_at = at
      if zero_means_skip and number_at(ctx, at, 4) == 0 then
        add_number(ctx, tree, nil, pf[f.parts[1].abbrev], at, 4)
        text_at = at + 4
      end
      local length = number_at(ctx, text_at, 4)
      local aligned = aligned_length(length)
      local after = aligned and text_at + 4 + aligned
      local pfield = pf[f.abbrev]
      if not after or after > LAST_POSITION then
        local why = "length " .. length .. " runs past body position " .. LAST_POSITION
        local item = tree:add(pfield, body_range(ctx, text_at, text_at + 4) or ctx.tvb:range(0, 0), why)
        item:add_proto_expert_info(E_MALFORMED, why)
        return nil
      end
      local chars_at = math.min(text_at + 4, ctx.body_len)
      local chars_len = math.min(length, ctx.body_len - chars_at)
      local chars = chars_len > 0 and ctx.tvb:range(ctx.body_start + chars_at, chars_len):raw() or ""
      if #chars > 0 and chars:sub(-1) == "\0" then chars = chars:sub(1, -2) end
      local r = body_range(ctx, text_at, after) or ctx.tvb:range(ctx.body_start + math.min(text_at, ctx.body_len), 0)
      local item = tree:add(pfield, r, chars)
      item:append_text(" (not used by the console)")
      add_number(ctx, item, nil, pf[f.abbrev .. ".length"], text_at, 4)
      if after > ctx.body_len then
        item:append_text(" (cut short)")
        item:add_proto_expert_info(E_MISSING)
      end
      return after
    end,
  }
end
CUSTOM.output_stream_text = stream_text(true)
CUSTOM.input_stream_text = stream_text(false)

-- Every field of every layout, registered before the protocol's fields are set.
for _, op in ipairs(GENERATED.operations) do
  if op.arguments then register_layout(op.arguments) end
  if op.result then register_layout(op.result) end
end
for _, button in ipairs(GENERATED.logon_buttons) do register_layout(button.layout) end
local fields_list = {}
for _, p in pairs(pf) do fields_list[#fields_list + 1] = p end
vorlane.fields = fields_list

-- ---- GIOP headers -----------------------------------------------------------

-- A CDR cursor over the whole message for the headers, as the console's
-- (CdrCursor): numbers by read_number, and a header is only sound when
-- each of its fields is whole: one cut short or missing is nil, marks the
-- cursor failed and leaves it where it was.
local function cursor(tvb, at, le)
  local c = {tvb = tvb, at = at, le = le, ok = true}
  function c:ulong()
    local aligned = self.at + (4 - self.at % 4) % 4
    local value, present = read_number(self.tvb, aligned, 4, self.le, self.tvb:len())
    if present < 4 then self.ok = false return nil end
    self.at = aligned + 4
    return value
  end
  function c:octets(n)
    if not n or self.at + n > self.tvb:len() then self.ok = false return nil end
    local from = self.at
    self.at = self.at + n
    return from
  end
  return c
end

local function skip_service_contexts(c)
  local count = c:ulong()
  if not count then return end
  for _ = 1, count do
    c:ulong()
    local n = c:ulong()
    if not c:octets(n) then return end
  end
end

local function find_operation(request_id)
  for _, op in ipairs(GENERATED.operations) do
    if op.request_id == request_id then return op end
  end
  return nil
end

-- The same request id first, then any: a logon from another client is
-- still read by its button's layout, so its password is masked.
local function logon_button(request_id, operation, key_length)
  local any_id = nil
  for _, b in ipairs(GENERATED.logon_buttons) do
    if b.operation == operation and b.empty_key == (key_length == 0) then
      if b.request_id == request_id then return b end
      any_id = any_id or b
    end
  end
  return any_id
end

local function body_item(ctx, tree, pfield, name, more)
  local r = ctx.tvb:range(math.min(ctx.body_start, ctx.tvb:len()), ctx.body_len)
  local value = ctx.body_len .. " bytes" .. (more or "")
  local item = tree:add(pfield, r, value)
  item:set_text(name .. ": " .. value)
  return item
end

-- The request id as the console reads it, and over the same bytes what it
-- means: the operation and its caption (none for a request in no row).
local function add_request_id(tvb, tree, id_at, request_id, operation, caption)
  local item = tree:add(F_REQUEST_ID, tvb:range(id_at, 4), request_id)
  item:add(F_OPERATION, tvb:range(id_at, 4), operation)
  if caption then item:add(F_CAPTION, tvb:range(id_at, 4), caption) end
end

local function add_leftover(ctx, tree, stop)
  local item = add_span(ctx, tree, F_LEFT_OVER, stop, ctx.body_len)
  if item then item:add_proto_expert_info(E_LEFT_OVER) end
end

-- Both headers open alike: the service contexts, then the request id.
-- The cursor after the id, the id, and where the id stands.
local function open_header(tvb, le)
  local c = cursor(tvb, GIOP_HEADER, le)
  skip_service_contexts(c)
  local id_at = c.at + (4 - c.at % 4) % 4
  return c, c:ulong(), id_at
end

local function dissect_request(tvb, le, tree, pinfo)
  local c, request_id, id_at = open_header(tvb, le)
  c:octets(4)  -- response expected, reserved
  local key_length = c:ulong()
  c:octets(key_length)
  local name_length = c:ulong()
  local name_at = c:octets(name_length)
  local principal = c:ulong()
  c:octets(principal)
  if not c.ok then
    tree:add_proto_expert_info(E_MISSING, "Request header runs past the end of the message")
    return
  end
  local operation = tvb:range(name_at, name_length):stringz()
  local op = find_operation(request_id)
  local ctx = new_ctx(tvb, c.at, le)
  add_request_id(tvb, tree, id_at, request_id, op and op.wire_name or operation, op and op.caption)
  pinfo.cols.info:append(" [vorlane: request " .. (op and op.caption or operation) .. "]")

  local button = logon_button(request_id, operation, key_length)
  local args = body_item(ctx, tree, F_ARGUMENTS, "Arguments", button and ', button "' .. button.caption .. '"')
  local stop
  if button then
    stop = walk(button.layout, ctx, args, 0)
  elseif not op then
    args:set_text("Arguments (request id in no row of the table)")
    stop = ctx.body_len
  elseif op.arguments then
    stop = walk(op.arguments, ctx, args, 0)
  else
    args:set_text("Arguments (no logon button sends this)")
    stop = ctx.body_len
  end
  add_leftover(ctx, args, stop)
end

-- The exception's repository id, and a system exception's minor code and
-- completion status, or a user exception's reason.
local function dissect_exception(ctx, tree, status)
  local system = status == 2
  local forward = status == 3
  local name = forward and "Location forward" or system and "System exception" or "User exception"
  local tvb = ctx.tvb
  local c = cursor(tvb, ctx.body_start, ctx.le)
  local id_at = c.at + (4 - c.at % 4) % 4
  local length = c:ulong()
  local chars_at = c:octets(length)
  if not c.ok then
    local item = body_item(ctx, tree, F_EXCEPTION, name)
    local missing = item:add(forward and F_TYPE_ID or F_REPOSITORY_ID, tvb:range(ctx.body_start, ctx.body_len), "")
    missing:append_text(" (missing: the body is too short for it)")
    missing:add_proto_expert_info(E_MISSING)
    return
  end
  local chars = length > 0 and tvb:range(chars_at, length):raw() or ""
  if #chars > 0 and chars:sub(-1) == "\0" then chars = chars:sub(1, -2) end
  -- The body's item carries the repository id, as the inspector's does.
  local item = tree:add(F_EXCEPTION, tvb:range(math.min(ctx.body_start, tvb:len()), ctx.body_len), chars)
  item:set_text(name .. ": " .. chars)
  -- Zero bytes CDR put before a member, as a body's alignment.
  local function gap(from, to)
    if to > from then item:add(F_ALIGNMENT, tvb:range(from, to - from)) end
  end
  gap(ctx.body_start, id_at)
  item:add(forward and F_TYPE_ID or F_REPOSITORY_ID, tvb:range(id_at, c.at - id_at), chars)
  local stop = c.at
  if system then
    local minor_at = c.at + (4 - c.at % 4) % 4
    local minor = c:ulong()
    if minor then
      gap(stop, minor_at)
      item:add(F_MINOR_CODE, tvb:range(minor_at, 4), minor):append_text(string.format(" (0x%08X)", minor))
      stop = c.at
      local completion = c:ulong()
      if completion then
        local completion_item = item:add(F_COMPLETION, tvb:range(c.at - 4, 4), completion)
        if not GENERATED.meta["vorlane.exception.completion_status"].value_names[completion] then
          completion_item:append_text(" (unknown)")
        end
        stop = c.at
      else
        item:add_proto_expert_info(E_MISSING, "Completion status missing")
      end
    else
      item:add_proto_expert_info(E_MISSING, "Minor code missing")
    end
  elseif not forward then
    -- A reason is a zero-terminated string with one visible character at
    -- least and no other zero; a number member does not read as one.
    local reason_at = c.at + (4 - c.at % 4) % 4
    local n = c:ulong()
    local from = c:octets(n)
    if from and n > 0 then
      local text = tvb:range(from, n):raw()
      local body = text:sub(1, -2)
      local visible = false
      for k = 1, #body do
        local b = body:byte(k)
        if (b > 0x20 and b < 0x7F) or b > 0xA0 then visible = true end
      end
      if text:sub(-1) == "\0" and not body:find("\0", 1, true) and visible then
        gap(stop, reason_at)
        item:add(F_REASON, tvb:range(reason_at, c.at - reason_at), body)
        stop = c.at
      end
    end
  end
  if stop < tvb:len() then
    local rest = tvb:range(stop, tvb:len() - stop)
    if forward then
      item:add(F_OBJECT_REFERENCE, rest)
    else
      item:add(F_MEMBERS, rest):add_proto_expert_info(E_LEFT_OVER)
    end
  end
end

local function dissect_reply(tvb, le, tree, pinfo)
  local c, request_id, id_at = open_header(tvb, le)
  local status = c:ulong()
  if not c.ok then
    tree:add_proto_expert_info(E_MISSING, "Reply header runs past the end of the message")
    return
  end
  local op = find_operation(request_id)
  local caption = op and op.caption or GENERATED.unknown_caption
  -- Each request id belongs to one operation: the reply is named by it.
  add_request_id(tvb, tree, id_at, request_id, op and op.wire_name or GENERATED.unknown_caption, caption)
  pinfo.cols.info:append(" [vorlane: reply " .. caption .. ", " .. (REPLY_STATUS[status] or status) .. "]")
  local ctx = new_ctx(tvb, c.at, le)
  if status ~= 0 then
    dissect_exception(ctx, tree, status)
    return
  end
  local result = body_item(ctx, tree, F_RESULT, "Result")
  local stop
  if not op then
    result:set_text('Result ("' .. GENERATED.unknown_caption .. '": not read by the console)')
    stop = ctx.body_len
  elseif op.result then
    stop = walk(op.result, ctx, result, 0)
  else
    stop = 0
  end
  add_leftover(ctx, result, stop)
end

-- ---- the protocol -----------------------------------------------------------

-- The stream is put together here, not by Wireshark's TCP reassembly: that
-- walks every segment it holds for each one added (a message in 1-byte
-- segments costs the square of its length), and a C dissector that throws
-- inside its callbacks unwinds through them. Each direction of a
-- connection keeps its bytes in sequence order on the first pass; every
-- message, and every run of bytes the console would drop, is kept with the
-- frame whose bytes completed it and shown with that frame on any pass.

local giop = Dissector.get("giop")
local f_stream = Field.new("tcp.stream")
local f_seq = Field.new("tcp.seq_raw")

-- Largest size field the console accepts; past it a header is stepped
-- over to the next "GIOP", as the console steps over it.
local MAX_MESSAGE_SIZE = GENERATED.max_message_size
-- Bytes held after a gap, waiting for the segment that fills it; past
-- this (or this many segments) the gap is taken as lost.
local MAX_WAITING_BYTES = 1024 * 1024
local MAX_WAITING_SEGMENTS = 4096

local E_OVERSIZED = ProtoExpert.new("vorlane.expert.oversized", "Size field past what the console accepts",
                                    expert.group.MALFORMED, expert.severity.ERROR)
local E_NOT_GIOP = ProtoExpert.new("vorlane.expert.not_giop", "Bytes that cannot start a GIOP message",
                                   expert.group.MALFORMED, expert.severity.ERROR)
local E_GAP = ProtoExpert.new("vorlane.expert.gap", "Bytes the capture missed: the stream goes on after them",
                              expert.group.SEQUENCE, expert.severity.WARN)
local E_VERSION = ProtoExpert.new("vorlane.expert.version", "GIOP version the console does not read",
                                  expert.group.PROTOCOL, expert.severity.WARN)
local E_GIOP_FAILED = ProtoExpert.new("vorlane.expert.giop_failed", "Wireshark's GIOP dissector could not read this message",
                                      expert.group.MALFORMED, expert.severity.ERROR)
vorlane.experts = {E_MISSING, E_MALFORMED, E_LEFT_OVER, E_OVERSIZED, E_NOT_GIOP, E_GAP, E_VERSION, E_GIOP_FAILED}

local directions = {}  -- by stream and sending end
local shown = {}       -- by frame number: what that frame completed
local starts = {}      -- by frame number: its payload's stream offset

function vorlane.init()
  directions = {}
  shown = {}
  starts = {}
end

local function seq_diff(a, b)
  local d = (a - b) % 4294967296
  if d >= 2147483648 then d = d - 4294967296 end
  return d
end

-- Bytes not yet cut: pieces joined only when a whole header or message
-- is there (`need`), the first one read from `off`: every byte is copied a
-- bounded number of times, whatever the segments.
local function joined(d)
  if #d.pieces > 1 then
    d.pieces[1] = d.pieces[1]:sub(d.off + 1)
    d.pieces = {table.concat(d.pieces)}
    d.off = 0
  end
  return d.pieces[1] or ""
end

local function buffer_bytes(d, n)
  return joined(d):sub(d.off + 1, d.off + n)
end

local function buffer_drop(d, n)
  joined(d)
  d.off = d.off + n
  d.buffered = d.buffered - n
  d.at = d.at + n
  if d.buffered == 0 then
    d.pieces = {}
    d.off = 0
  end
end

local function note(frame, item)
  local list = shown[frame]
  if not list then list = {}; shown[frame] = list end
  list[#list + 1] = item
end

-- Whether these bytes can start a GIOP header, as far as they reach:
-- the magic, major version 1, a message type GIOP knows.
local function plausible(bytes)
  local magic = "GIOP"
  for i = 1, math.min(4, #bytes) do
    if bytes:byte(i) ~= magic:byte(i) then return false end
  end
  if #bytes >= 5 and bytes:byte(5) ~= 1 then return false end
  if #bytes >= 8 and bytes:byte(8) > 7 then return false end
  return true
end

-- Cuts what the buffer holds into messages and discards, each noted with
-- the frame that completed it.
local function cut(d, frame)
  for _ = 1, 1000000 do
    d.need = 1
    if d.buffered == 0 then return end
    local head = buffer_bytes(d, GIOP_HEADER)
    if not plausible(head) then
      local all = buffer_bytes(d, d.buffered)
      local next_magic = all:find("GIOP", 2, true)
      local drop = next_magic and next_magic - 1 or d.buffered
      if not next_magic then
        -- A prefix of "GIOP" at the very end is kept for the next bytes.
        for keep = 3, 1, -1 do
          if d.buffered > keep and ("GIOP"):sub(1, keep) == all:sub(-keep) then
            drop = d.buffered - keep
            break
          end
        end
      end
      note(frame, {kind = "not_giop", bytes = all:sub(1, drop), at = d.at})
      buffer_drop(d, drop)
    elseif d.buffered < GIOP_HEADER then
      d.need = d.buffered + 1
      return
    else
      local size = string_number(head, 8, 4, head:byte(7) % 2 == 1)
      if size > MAX_MESSAGE_SIZE then
        local all = buffer_bytes(d, d.buffered)
        local next_magic = all:find("GIOP", 5, true)
        local drop = next_magic and next_magic - 1 or d.buffered
        note(frame, {kind = "oversized", bytes = all:sub(1, drop), size = size, at = d.at})
        buffer_drop(d, drop)
      elseif d.buffered < GIOP_HEADER + size then
        d.need = GIOP_HEADER + size
        return
      else
        local all = buffer_bytes(d, GIOP_HEADER + size)
        note(frame, {kind = "message", bytes = all, at = d.at})
        buffer_drop(d, GIOP_HEADER + size)
      end
    end
  end
end

local function append(d, bytes)
  if #bytes == 0 then return end
  d.pieces[#d.pieces + 1] = bytes
  d.buffered = d.buffered + #bytes
end

-- Whatever is buffered goes out as a message cut short (a gap or the end).
local function flush(d, frame, why)
  if d.buffered == 0 then return end
  note(frame, {kind = "partial", bytes = buffer_bytes(d, d.buffered), at = d.at, why = why})
  buffer_drop(d, d.buffered)
  d.need = 1
end

-- In-order bytes at `seq`, then whatever waited for them.
local function take(d, frame, seq, bytes)
  local ahead = seq_diff(seq, d.next)
  if ahead > 0 then
    local old = d.waiting[seq]
    if not old or #old < #bytes then
      d.waiting_bytes = d.waiting_bytes + #bytes - (old and #old or 0)
      if not old then d.waiting_count = d.waiting_count + 1 end
      d.waiting[seq] = bytes
    end
    if d.waiting_bytes > MAX_WAITING_BYTES or d.waiting_count > MAX_WAITING_SEGMENTS then
      -- The gap is lost: what came before it ends there.
      local first
      for s in pairs(d.waiting) do
        if not first or seq_diff(s, d.next) < seq_diff(first, d.next) then first = s end
      end
      flush(d, frame, "gap")
      d.at = d.at + seq_diff(first, d.next)
      d.next = first
      note(frame, {kind = "gap", at = d.at})
    else
      return
    end
  else
    local skip = -ahead
    if skip < #bytes then
      append(d, bytes:sub(skip + 1))
      d.next = (d.next + #bytes - skip) % 4294967296
    end
  end
  -- Waiting pieces that now follow on: the one at `next`, else any that
  -- overlaps it (bounded by how many wait).
  for _ = 1, d.waiting_count do
    local found = d.waiting[d.next] and d.next
    if not found then
      for s in pairs(d.waiting) do
        if seq_diff(s, d.next) <= 0 then found = s break end
      end
    end
    if not found then break end
    local b = d.waiting[found]
    d.waiting[found] = nil
    d.waiting_bytes = d.waiting_bytes - #b
    d.waiting_count = d.waiting_count - 1
    local skip = seq_diff(d.next, found)
    if skip < #b then
      append(d, b:sub(skip + 1))
      d.next = (d.next + #b - skip) % 4294967296
    end
  end
  if d.buffered >= d.need then cut(d, frame) end
end

-- The first pass: this segment's bytes into its direction's stream.
local function collect(tvb, pinfo)
  local stream, seq = f_stream(), f_seq()
  if not stream or not seq then return end
  local key = stream.value .. " " .. tostring(pinfo.src) .. " " .. pinfo.src_port
  local d = directions[key]
  if not d then
    d = {next = seq.value, pieces = {}, off = 0, buffered = 0, at = 0, need = 1,
         waiting = {}, waiting_bytes = 0, waiting_count = 0}
    directions[key] = d
  end
  -- Where this payload starts in the stream, to show a message that lies
  -- inside it over the frame's own bytes.
  starts[pinfo.number] = d.at + d.buffered + seq_diff(seq.value, d.next)
  take(d, pinfo.number, seq.value, tvb:raw())
end

-- The GIOP versions Wireshark's GIOP dissector reads. Any other is never
-- handed to it: what it throws on one escapes a Lua dissector's pcall.
local function giop_reads(tvb)
  return tvb:len() >= GIOP_HEADER and tvb:range(0, 4):string() == "GIOP" and tvb:range(4, 1):uint() == 1 and
         tvb:range(5, 1):uint() <= 2
end

-- Wireshark's GIOP dissector over one whole message: what it would ask of
-- TCP (more segments) is undone, never reaching TCP.
local function call_giop(tvb, pinfo, tree)
  local ok = pcall(function() giop:call(tvb, pinfo, tree) end)
  pinfo.desegment_len = 0
  pinfo.desegment_offset = 0
  return ok
end

-- Whether this frame's Info column holds anything yet: a text of ours
-- after another's is set off by a blank.
local info_written = false
local function add_info(pinfo, text)
  pinfo.cols.info:append((info_written and " " or "") .. text)
  info_written = true
end

local MESSAGE_TYPES = {[0] = "Request", "Reply", "CancelRequest", "LocateRequest", "LocateReply",
                       "CloseConnection", "MessageError", "Fragment"}

local function header_text(tvb)
  local kind = tvb:range(7, 1):uint()
  return "GIOP " .. tvb:range(4, 1):uint() .. "." .. tvb:range(5, 1):uint() .. " " ..
         (MESSAGE_TYPES[kind] or ("type " .. kind))
end

local function dissect_message(tvb, pinfo, tree)
  local major, minor = tvb:range(4, 1):uint(), tvb:range(5, 1):uint()
  local flags = tvb:range(6, 1):uint()
  local kind = tvb:range(7, 1):uint()
  local giop_ok = true
  if giop_reads(tvb) then
    giop_ok = call_giop(tvb, pinfo, tree)
    info_written = true
  end
  local subtree = tree:add(vorlane, tvb:range(0, tvb:len()))
  subtree:add(F_MESSAGE, tvb:range(0, GIOP_HEADER), header_text(tvb))
  if not giop_ok then subtree:add_proto_expert_info(E_GIOP_FAILED) end
  -- GIOP 1.1 only, whole messages only: what the console reads.
  if major ~= 1 or minor ~= 1 then
    subtree:add_proto_expert_info(E_VERSION, "GIOP " .. major .. "." .. minor .. ": the console reads GIOP 1.1 only")
    add_info(pinfo, "[vorlane: " .. header_text(tvb) .. ", not read]")
    return
  end
  if flags % 4 >= 2 or kind > 1 then return end
  local le = flags % 2 == 1
  if kind == 0 then
    dissect_request(tvb, le, subtree, pinfo)
  else
    dissect_reply(tvb, le, subtree, pinfo)
  end
end

-- The range of this frame's payload that holds `item`, or a new tab of
-- its bytes when they came in several segments.
local function item_tvb(tvb, pinfo, item, seq_at)
  if seq_at and item.bytes then
    local from = item.at - seq_at
    if from >= 0 and from + #item.bytes <= tvb:len() and tvb:range(from, #item.bytes):raw() == item.bytes then
      return tvb:range(from, #item.bytes):tvb()
    end
  end
  return ByteArray.new(item.bytes, true):tvb(item.kind == "message" and "GIOP message" or "Dropped bytes")
end

local function show(item, tvb, pinfo, tree, seq_at)
  if item.kind == "gap" then
    tree:add(vorlane, tvb:range(0, 0)):add_proto_expert_info(E_GAP)
    return
  end
  local t = item_tvb(tvb, pinfo, item, seq_at)
  if item.kind == "message" then
    dissect_message(t, pinfo, tree)
  elseif item.kind == "oversized" then
    local why = "size " .. item.size .. " is past the " .. MAX_MESSAGE_SIZE ..
                " bytes the console accepts: stepped over to the next \"GIOP\""
    local subtree = tree:add(vorlane, t:range(0, t:len()))
    subtree:add(F_MESSAGE, t:range(0, math.min(GIOP_HEADER, t:len())), header_text(t) .. ", size " .. item.size)
    subtree:add_proto_expert_info(E_OVERSIZED, why)
    add_info(pinfo, "[vorlane: " .. header_text(t) .. ", size " .. item.size .. " past the console's cap]")
  elseif item.kind == "not_giop" then
    local subtree = tree:add(vorlane, t:range(0, t:len()))
    local magic = t:len() >= 8 and t:range(0, 4):string() == "GIOP"
    subtree:add(F_MESSAGE, t:range(0, t:len()), magic and header_text(t) .. ", not read" or "not GIOP")
    subtree:add_proto_expert_info(E_NOT_GIOP)
    add_info(pinfo, "[vorlane: " .. (magic and header_text(t) .. ", not read" or t:len() .. " bytes not GIOP") .. "]")
  else  -- partial: the stream stopped inside it
    local subtree = tree:add(vorlane, t:range(0, t:len()))
    subtree:add(F_MESSAGE, t:range(0, t:len()), t:len() >= 8 and header_text(t) .. ", cut short" or "cut short")
    subtree:add_proto_expert_info(E_MISSING,
        "The stream stops " .. (item.why == "gap" and "at a gap" or "here") .. " inside this message")
  end
  pinfo.cols.info:fence()
end

function vorlane.dissector(tvb, pinfo, tree)
  if not pinfo.visited then collect(tvb, pinfo) end
  local items = shown[pinfo.number]
  pinfo.cols.protocol:set("GIOP")
  if not items then
    pinfo.cols.info:set("[vorlane: part of a GIOP message]")
    return tvb:len()
  end
  pinfo.cols.info:clear()
  local seq_at = starts[pinfo.number]
  info_written = false
  for _, item in ipairs(items) do
    show(item, tvb, pinfo, tree, seq_at)
    info_written = true
  end
  return tvb:len()
end

DissectorTable.get("tcp.port"):add(5003, vorlane)
