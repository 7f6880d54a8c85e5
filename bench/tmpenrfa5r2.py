
import sys
sys.path.insert(0, '/work/wt-decoder/bench')
import vovudiza, vovudiza_decoder
from bench_decoder import meter_frames, wired_long, LONG_HEADER, records
what, kind, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
if kind == "wired":
    frames = [wired_long(LONG_HEADER[:-4] + bytes([v, 0, 0, 0]) + records(10)) for v in range(16)]
    learn = frames[0]
else:
    pairs = [meter_frames(76348799, 6000 + v) for v in range(16)]
    frames = [p[1] if kind == "compact" else p[0] for p in pairs]
    learn = pairs[0][0]
decoder = vovudiza_decoder.Decoder()
decoder.parse(learn)
if what == "decoder":
    parse = decoder.parse
elif kind == "compact":
    # The module cannot read compact frames: the figure is against their full frames.
    frames = [p[0] for p in pairs]
    parse = vovudiza.parse
else:
    parse = vovudiza.parse
for frame in frames:
    parse(frame)
for i in range(n):
    parse(frames[i & 15])
