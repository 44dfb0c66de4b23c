/*
 * Describes the unit's circuit as a netlist through one fixed walk over its stages (input,
 * preamplifier, output, sidechain, detector). Builder turns that walk into one of three things: a
 * whole build with devices, a rebuild of the netlist alone, or an in-place rewrite of resistor
 * values. The walk order decides every node, port, device, group and output number. The three
 * modes agree only because they take the same path and skip, rather than reorder, what they don't
 * write. Devices point into the build's own copy of the parts. largestNet runs the walk once over
 * a grid of settings to size storage.
 */
#include "netlist.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "devices.h"

namespace u76 {
namespace {

constexpr double SWITCH_R = 0.01;  // a closed switch contact

// Adds elements in a fixed order: the order fixes node, port, device and output
// numbering. The same walk serves three ends: a whole build (`b` set), a rebuild
// of the netlist alone whose devices exist already, and, for a setting of the
// same topology, the rewriting of the resistor values alone.
struct Builder {
  dk::Net &net;
  Built *b = nullptr;                   // null: devices and groups exist already
  dk::Net::NameNodes *spare = nullptr;  // table nodes to reuse for new names
  // Set: only resistor values are rewritten, in walk order, and nothing is added or looked up.
  bool valuesOnly = false;
  const Parts &own;  // the parts that device records point into
  // Index of the next resistor to rewrite; a walk for a setting of the same topology meets the
  // resistors in the same order, so the n-th r call matches net.res[n].
  std::size_t nextRes = 0;
  int nextPort = 0;
  // Solver group of the current stage; endStage advances it.
  int group = 0;

  // With spare set, new names take their table nodes from it, so a rebuild need not allocate them.
  int node(const char *name) { return spare ? net.n(name, *spare) : net.n(name); }
  void r(const char *a, const char *c, double ohms) {
    if (valuesOnly) {
      // The bound check makes resistors beyond the netlist's count write nothing; values below
      // MIN_OHMS are raised to it.
      if (nextRes < net.res.size()) net.res[nextRes].val = std::max(ohms, dk::Net::MIN_OHMS);
      ++nextRes;
      return;
    }
    // Nodes are numbered on first use, and a call's arguments are evaluated in no fixed order, so
    // the first node is taken in its own statement to number a before c.
    const int na = node(a);
    net.r(na, node(c), ohms);
  }
  void c(const char *a, const char *k, double farads) {
    if (valuesOnly) return;
    const int na = node(a);
    net.c(na, node(k), farads);
  }
  void sw(const char *a, const char *k) { r(a, k, SWITCH_R); }
  void source(const char *name, double rs, int in) {
    if (valuesOnly) return;
    dk::Net::Src s{};
    s.node = node(name);
    s.rs = rs;
    s.in = in;
    net.srcs.push_back(s);
  }
  // Unity-gain buffer from p to out: a transconductance into a load to ground.
  void buffer(const char *p, const char *out, double g, double load) {
    // The transconductance is skipped when rewriting values, but the load resistor is still walked
    // so resistor indices stay aligned.
    if (!valuesOnly) {
      const int na = node("0");
      const int nb = node(out);
      const int nc = node(p);
      net.vccs(na, nb, nc, node(out), g);
    }
    r(out, "0", load);
  }
  void pot(const char *a, const char *w, const char *k, double ohms, double t) {
    const PotHalves h = potHalves(ohms, t);
    r(a, w, h.upper);
    r(w, k, h.lower);
  }
  int port(const char *a, const char *k) {
    // Counts ports without adding them, so the returned indices match those the whole build
    // produced.
    if (valuesOnly) return nextPort++;
    const int na = node(a);
    return net.port(na, node(k));
  }
  void out(const char *a, const char *k) {
    if (valuesOnly) return;
    const int na = node(a);
    net.out(na, node(k));
  }
  void device(int kind, int port0, int np, const void *par) {
    // Only a whole build owns a device list; the other walks keep the devices that exist.
    if (!b) return;
    dk::Dev d{};
    d.kind = kind;
    d.port0 = port0;
    d.np = np;
    d.par = par;
    d.aux = 1.0;
    b->devs.push_back(d);
  }
  const void *clampPar() const { return b ? &b->clampV : nullptr; }
  void diode(const char *anode, const char *cathode, const Diode &model) {
    device(KIND_DIODE, port(anode, cathode), 1, &model);
  }
  void bjt(const char *base, const char *coll, const char *emit, const Bjt &model) {
    // Base-emitter port first, base-collector next: devFn reads the pair's voltages as v[0] and
    // v[1] in this order.
    const int p0 = port(base, emit);
    port(base, coll);
    device(KIND_BJT, p0, 2, &model);
  }
  void endStage() {
    // Gives every device added since the previous endStage this stage's group number.
    if (b) b->groups.resize(b->devs.size(), group);
    ++group;
  }
};

// Where the variable-ratio contacts sit: segment `seg` of each ladder, split at fraction f.
struct Slide {
  int seg = 0;
  double f = 0;
};

// Maps u in 0..1 to a third of the ladder and the fraction within it: u = 0.5 gives 3u = 1.5, so
// seg 1, f 0.5; u ≥ 1 pins to the end of segment 2; u ≤ 0 stays at segment 0, fraction 0.
Slide slide(double u) {
  Slide sl;
  if (u >= 1) {
    sl.seg = 2;
    sl.f = 1;
  } else if (u > 0) {
    sl.seg = std::min(static_cast<int>(std::floor(3 * u)), 2);
    sl.f = 3 * u - sl.seg;
  }
  return sl;
}

void inputStage(Builder &k, const Parts &p, const Setting &s) {
  k.source("V30", p.rPos, 1);
  k.source("VN", p.rNeg, 2);
  k.source("ii", 1.0, AUDIO_INPUT);
  k.r("ii", "if", p.rIn);
  k.c("if", "0", p.cIn);
  // g·load is 1e5 whatever rBufLoad is, the same product as the sidechain buffers' 2000·50.
  k.buffer("if", "io", 1e5 / p.rBufLoad, p.rBufLoad);
  // The clamp's parameter is the build's clampV; outside a whole build clampPar is null, but
  // device() then adds nothing.
  k.device(KIND_CLAMP, k.port("io", "0"), 1, k.clampPar());
  k.c("io", "i5", p.cInCouple);
  k.pot("i5", "i5w", "0", p.potIn, taper(s.input, s.taper));
  k.r("i5w", "D", p.rFetSeries);
  k.endStage();
}

void preampStage(Builder &k, const Parts &p, const Setting &s) {
  const Parts &own = k.own;
  const int fetPort = k.port("G1", "S1");
  if (k.b) k.b->fetPort = fetPort;
  k.port("D", "S1");
  // devFn reads idss, vto and lambda as three consecutive doubles starting at this field of the
  // build's own parts.
  k.device(KIND_FET, fetPort, 2, &own.fetIdss);
  k.r("S1", "0", p.rSource);
  k.c("S1", "S13", p.cSource);
  k.c("D", "c1", p.cDrain);
  k.r("c1", "B2", p.rBase1);
  k.c("B2", "0", p.cBase1);
  k.r("B2", "E3n", p.rBias1);
  k.r("V30", "P26", p.rDecoup1);
  k.c("P26", "0", p.cDecoup1);
  k.bjt("B2", "C2", "E2", own.qPre);
  k.r("P26", "C2", p.rColl1);
  k.r("E2", "S13", p.rEmit1a);
  k.r("S13", "0", p.rEmit1b);
  k.r("E2", "r15", p.rEmit1c);
  // The 0.01 ohm floor keeps a zero trimmer product from making a zero resistor.
  k.r("r15", "F", std::max(0.01, p.trimFb * p.trimFbPos));
  k.bjt("C2", "C3", "E3", own.qPre);
  k.r("P26", "C3", p.rColl2);
  k.r("E3", "E3n", p.rEmit2a);
  k.r("E3n", "0", p.rEmit2b);
  k.c("E3n", "0", p.cEmit2);
  k.bjt("C3", "V30", "O4", own.qPre);
  k.r("O4", "F", p.rFb);
  k.c("F", "H", p.cGateFb);
  k.r("H", "G1", p.rGateFb);
  k.c("H", "G1", p.cGateFbHf);
  k.r("G1", "B", p.rGate);
  k.c("G1", "B", p.cGate);
  k.c("B", "0", p.cGrLine);
  k.c("O4", "o15", p.cPreOut);
  k.pot("o15", "w27", "0", p.potOut, taper(s.output, s.taper));
  k.endStage();
}

void outputStage(Builder &k, const Parts &p) {
  const Parts &own = k.own;
  k.c("w27", "B5", p.cOutIn);
  k.r("V30", "N28", p.rDecoup2);
  k.c("N28", "0", p.cDecoup2);
  k.r("N28", "B5", p.rBias3a);
  k.r("B5", "0", p.rBias3b);
  k.bjt("B5", "A", "E5", own.qOutIn);
  k.r("V30", "A", p.rColl3);
  k.r("E5", "0", p.rEmit3a);
  k.r("E5", "e33", p.rEmit3b);
  k.c("e33", "0", p.cEmit3);
  k.r("OUT", "E5", p.rOutFb);
  k.bjt("A", "D7", "Bq", own.qDrvP);
  k.r("V30", "Bq", p.rEmit4);
  k.bjt("Bq", "D7", "E7", own.qDrvP);
  k.r("V30", "E7", p.rEmit5);
  k.diode("D7", "E9", own.dBias);
  k.r("D7", "E9", 1e7);
  k.c("A", "c12", p.cComp);
  k.r("c12", "E9", p.rComp);
  k.r("E9", "Fb", p.rBoot1);
  k.r("Fb", "0", p.rBoot2);
  k.c("OUT", "Fb", p.cBoot);
  k.c("E9", "0", p.cBias);
  k.bjt("D7", "V30", "e8", own.qPwrN);
  k.r("e8", "OUT", p.rEmitOutN);
  k.bjt("E9", "0", "e9", own.qPwrP);
  k.r("e9", "OUT", p.rEmitOutP);
  k.c("OUT", "t1", p.cOut);
  k.r("t1", "0", p.rLoadA * p.rLoadB / (p.rLoadA + p.rLoadB));
  k.endStage();
}

// Two ladders switched together by the ratio buttons: the signal ladder feeds
// the sidechain contact "SC", the bias ladder sets the detector reference "AC".
void ratioNetwork(Builder &k, const Parts &p, const Setting &s) {
  static const char *const L[4] = {"V", "W", "Z", "Y"};
  static const char *const A[4] = {"A0", "A1", "A2", "A3"};
  const double lseg[3] = {p.rLadW, p.rLadZ, p.rLadY};
  const double aseg[3] = {p.rLadA0, p.rLadA1, p.rLadA2};
  // Variable ratio: the contact slides along one segment of each ladder, which is split there into
  // two resistors through the taps TB and TA; varRatio 0.5 splits the W–Z segment into two halves
  // of rLadZ.
  if (s.ratio == 5) {
    const auto [seg, f] = slide(s.varRatio);
    for (int j = 0; j < 3; ++j) {
      if (j != seg) {
        k.r(L[j], L[j + 1], lseg[j]);
        k.r(A[j], A[j + 1], aseg[j]);
        continue;
      }
      // The 0.01 ohm floor keeps the half at a segment end (f = 0 or 1) from being zero.
      k.r(L[j], "TB", std::max(0.01, f * lseg[j]));
      k.r("TB", L[j + 1], std::max(0.01, (1 - f) * lseg[j]));
      k.r(A[j], "TA", std::max(0.01, f * aseg[j]));
      k.r("TA", A[j + 1], std::max(0.01, (1 - f) * aseg[j]));
    }
    k.sw("TB", "SC");
    k.sw("TA", "AC");
    return;
  }
  for (int j = 0; j < 3; ++j) k.r(L[j], L[j + 1], lseg[j]);
  for (int j = 0; j < 3; ++j) k.r(A[j], A[j + 1], aseg[j]);
  // Buttons 0–3 tap one ladder node, 4 ties all four nodes to the contacts, and any other value
  // leaves SC and AC off the ladders.
  if (s.ratio >= 0 && s.ratio <= 3) {
    k.sw(L[s.ratio], "SC");
    k.sw(A[s.ratio], "AC");
  } else if (s.ratio == 4) {
    for (int j = 0; j < 4; ++j) {
      k.sw(L[j], "SC");
      k.sw(A[j], "AC");
    }
  }
}

void sidechainStage(Builder &k, const Parts &p, const Setting &s) {
  const Parts &own = k.own;
  const double rhp = hpfResistance(p, s.hpfPos);
  // The key source is in every build, so that every build has the same inputs;
  // unkeyed it sits on ground and drives nothing. Keyed, it takes the place of
  // the preamplifier output "o15" as the sidechain's signal, high-pass included.
  const char *feed = s.key ? "kk" : "o15";
  k.source(s.key ? "kk" : "0", 1.0, KEY_INPUT);
  k.buffer(feed, "hb", 2000, 50);
  k.c("hb", "hm", p.cHpf);
  k.c("hm", "hp", p.cHpf);
  k.r("hm", "hq", 2 * rhp);
  k.r("hp", "0", rhp);
  k.buffer("hp", "hq", 2000, 50);
  // With the high-pass on, Y is fed from the filtered hq; otherwise it is fed straight from the
  // feed.
  k.r(s.hpfOn ? "hq" : feed, "Y", p.rScIn);
  k.r("V", "0", p.rLadV);
  k.r("Q18", "A0", p.rBiasTop);
  k.r("A0", "AC", p.rAcBleed);
  k.r("A3", "VN", p.rLadA3);
  ratioNetwork(k, p, s);
  // A negative attack grounds the sidechain input instead of connecting it to the ratio contact;
  // sameTopology tracks this sign.
  if (s.attack < 0)
    k.sw("s22", "0");
  else
    k.sw("SC", "s22");
  k.r("V30", "P28", p.rDecoup3);
  k.c("P28", "0", p.cDecoup3);
  k.c("s22", "B12", p.cScIn);
  k.r("K12", "B12", p.rScBias1);
  k.r("B12", "0", p.rScBias2);
  k.bjt("B12", "K12", "E12", own.qSc);
  k.r("P28", "K12", p.rScColl1);
  k.r("E12", "J64", p.rScEmit1);
  k.bjt("K12", "V30", "E13", own.qSc);
  k.r("E13", "J64", p.rScJ1);
  k.r("J64", "0", p.rScJ2);
  k.r("E13", "B14", p.rScFb1);
  k.r("B14", "PP", p.rScBias3);
  k.bjt("B14", "K14", "E14", own.qSc);
  k.r("E14", "PP", p.rScEmit2);
  k.r("P28", "K14", p.rScColl2);
  k.bjt("K14", "V30", "E15", own.qSc);
  k.r("E15", "PP", p.rScEmit3);
  k.r("PP", "0", p.rScPP);
  k.r("E15", "E12", p.rScFb2);
  k.endStage();
}

void detectorStage(Builder &k, const Parts &p, const Setting &s) {
  const Parts &own = k.own;
  k.c("E15", "r1", p.cDet1);
  k.c("E13", "r2", p.cDet2);
  k.r("r1", "AC", p.rDet1);
  k.r("r2", "AC", p.rDet2);
  k.c("AC", "0", p.cAc);
  k.diode("r1", "K19", own.dDet);
  k.diode("r2", "K19", own.dDet);
  k.r("K19", "a1", p.rRect);
  k.c("K19", "a1", p.cRect);
  // Attack and release positions are clamped to 0..1, with anything not above 0 counting as 0; the
  // attack resistor keeps at least 1 ohm at full attack.
  const double attack = s.attack > 0 ? std::min(s.attack, 1.0) : 0.0;
  k.r("a1", "B", std::max(1.0, (1 - attack) * p.potAttack));
  const double release = s.release > 0 ? std::min(s.release, 1.0) : 0.0;
  k.pot("B", "rw", "Q18", p.potRelease, release);
  k.r("rw", "Q18", p.rRelease);
  k.pot("K82", "Q18", "0", p.trimBias, p.trimBiasPos);
  k.r("VN", "K82", p.rBiasNeg);
  k.r("K82", "0", p.rBiasGnd);
  k.endStage();
}

void walk(Builder &k, const Parts &p, const Setting &s) {
  inputStage(k, p, s);
  preampStage(k, p, s);
  outputStage(k, p);
  sidechainStage(k, p, s);
  detectorStage(k, p, s);
  // Output numbering is fixed here: t1, O4, the gate-source pair G1–S1, then the line B.
  k.out("t1", "0");
  k.out("O4", "0");
  k.out("G1", "S1");
  k.out("B", "0");
}

}  // namespace

void buildInto(Built &b, const Parts &p, const Setting &s) {
  // The parts are copied into b first, so device pointers point into b rather than into the
  // caller's p.
  b.parts = p;
  b.clampV = p.clampV;
  Builder k{b.net, &b, nullptr, false, b.parts};
  walk(k, p, s);
}

bool sameTopology(const Setting &a, const Setting &b) {
  // These fields decide which elements exist; with ratio 5 the slid segment decides where TB and
  // TA sit, so it must match too.
  return a.ratio == b.ratio && a.hpfOn == b.hpfOn && a.key == b.key &&
         (a.attack < 0) == (b.attack < 0) &&
         (a.ratio != 5 || slide(a.varRatio).seg == slide(b.varRatio).seg);
}

void rebuildNet(dk::Net &net, dk::Net::NameNodes &spare, const Parts &p, const Setting &s) {
  net.clear(spare);
  Builder k{net, nullptr, &spare, false, p};
  walk(k, p, s);
}

void refreshValues(dk::Net &net, const Parts &p, const Setting &s) {
  // A values-only walk: resistors are rewritten in order and nothing is added.
  Builder k{net, nullptr, nullptr, true, p};
  walk(k, p, s);
}

NetSize largestNet() {
  // Computed once: 6 ratios × 3 slide positions × high-pass × attack sign × key gives 144 builds
  // from default parts, with one varRatio in each segment.
  static const NetSize size = [] {
    NetSize m;
    Setting s;
    for (int ratio = 0; ratio <= 5; ++ratio)
      for (double u : {0.0, 0.5, 1.0})
        for (bool hpf : {false, true})
          for (double attack : {-1.0, 0.5})
            for (bool key : {false, true}) {
              s.ratio = ratio;
              s.key = key;
              s.varRatio = u;
              s.hpfOn = hpf;
              s.attack = attack;
              Built b;
              buildInto(b, Parts(), s);
              const dk::Net &n = b.net;
              m.nodes = std::max(m.nodes, n.nodes);
              // elements is the largest count of any single kind, not a total over kinds.
              for (std::size_t count : {n.res.size(), n.caps.size(), n.srcs.size(), n.ports.size(),
                                        n.outs.size(), n.vcs.size(), n.isrcs.size()})
                m.elements = std::max(m.elements, count);
            }
    return m;
  }();
  return size;
}

}  // namespace u76
