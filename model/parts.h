#pragma once

#include "params/laws.h"

namespace u76 {

// Ebers-Moll transistor model; the order of the five values is fixed because
// device records point at the first one.
struct Bjt {
  double is;
  double betaF;
  double betaR;
  double polarity;  // +1 NPN, -1 PNP
  double va;        // forward Early voltage
};

struct Diode {
  double is;
  double nVt;    // emission coefficient times thermal voltage
  double isRev;  // saturation current for negative voltages; < 0: use `is`
};

// Parts list of the unit. Ohms, farads, volts; positions are fractions 0..1.
struct Parts {
  // Supplies and input stage
  double vPos = 30.3;
  double vNeg = -10.0;
  double rPos = 0.5;
  double rNeg = 5.0;
  double rBufLoad = 50;
  double rIn = 10000;
  double cIn = 2.2e-10;
  double clampV = 13.5;
  double cInCouple = 6.8e-6;
  double potIn = 10000;
  double rFetSeries = 27000;
  // Preamplifier and gain-reduction FET
  double cDrain = 1e-6;
  double rBase1 = 1000;
  double cBase1 = 2.7e-11;
  double rBias1 = 560000;
  double rColl1 = 1000000;
  double rEmit1a = 180;
  double rEmit1b = 180;
  double rEmit1c = 150;
  double trimFb = 100;
  double cSource = 1e-4;
  double rSource = 10000;
  double rDecoup1 = 6800;
  double cDecoup1 = 1e-4;
  double rColl2 = 22000;
  double rEmit2a = 82;
  double rEmit2b = 1800;
  double cEmit2 = 1e-4;
  double rFb = 7500;
  double cGateFb = 2.2e-7;
  double rGateFb = 2200000;
  double cGateFbHf = 2e-10;
  double rGate = 2200000;
  double cGate = 2e-10;
  double cGrLine = 2.2e-7;
  double trimFbPos = 0.5;
  double cPreOut = 4.7e-5;
  // Output stage
  double potOut = 100000;
  double cOutIn = 1e-6;
  double rDecoup2 = 10000;
  double cDecoup2 = 4.7e-5;
  double rBias3a = 1000000;
  double rBias3b = 200000;
  double rColl3 = 68000;
  double rEmit3a = 2000;
  double rEmit3b = 11000;
  double cEmit3 = 1e-4;
  double rOutFb = 4300;
  double rEmit4 = 10000;
  double rEmit5 = 100;
  double cComp = 1e-11;
  double rComp = 1000;
  double rBoot1 = 1200;
  double rBoot2 = 1200;
  double cBoot = 2.2e-5;
  double cBias = 4.7e-11;
  double rEmitOutN = 4.3;
  double rEmitOutP = 4.3;
  double cOut = 4.7e-4;
  double rLoadA = 1000;
  double rLoadB = 10000;
  // Sidechain, ratio ladders and detector
  double rScIn = 56000;
  double rLadY = 68000;
  double rLadZ = 56000;
  double rLadW = 56000;
  double rLadV = 47000;
  double cScIn = 1e-6;
  double rScBias1 = 1000000;
  double rScBias2 = 470000;
  double rScColl1 = 47000;
  double rScEmit1 = 4700;
  double rScJ1 = 2400;
  double rScJ2 = 270;
  double rScFb1 = 182000;
  double rScBias3 = 38300;
  double rScColl2 = 44200;
  double rScEmit2 = 7680;
  double rScEmit3 = 2400;
  double rScPP = 180;
  double rScFb2 = 47000;
  double rDecoup3 = 4700;
  double cDecoup3 = 4.7e-5;
  double cDet1 = 6.8e-6;
  double cDet2 = 6.8e-6;
  double rDet1 = 47000;
  double rDet2 = 47000;
  double cAc = 1e-4;
  double rRect = 470;
  double cRect = 2.2e-8;
  double potAttack = 25000;
  double potRelease = 5000000;
  double rRelease = 270000;
  double rBiasTop = 150;
  double rAcBleed = 10000000;
  double rLadA0 = 470;
  double rLadA1 = 560;
  double rLadA2 = 1500;
  double rLadA3 = 2200;
  double trimBias = 2000;
  double rBiasNeg = 10000;
  double rBiasGnd = 3900;
  double trimBiasPos = 0.53813;
  // Device models: the FET reads these three as one consecutive record.
  double fetIdss = 0.004;
  double fetVto = -2.0;
  double fetLambda = 0.02;
  Bjt qPre{1e-14, 350, 2, +1, 100};
  Bjt qOutIn{1e-14, 250, 2, +1, 100};
  Bjt qDrvP{1e-14, 400, 2, -1, 100};
  Bjt qPwrN{1e-13, 100, 2, +1, 100};
  Bjt qPwrP{1e-13, 100, 2, -1, 100};
  Bjt qSc{1e-14, 250, 2, +1, 100};
  Diode dBias{1.41e-8, 0.102580736, -1};    // 3.968 x 0.025852 V
  Diode dDet{2.52e-9, 0.045292704, 1e-10};  // 1.752 x 0.025852 V
  bool oneGroup = false;                    // every device in solver group 0
  double cHpf = 4.7e-8;
  double hpfFmin = 20;
  double hpfFmax = 600;
};

// Control positions for one build of the circuit.
struct Setting {
  double input = 0.5;
  double output = 0.5;
  double attack = 0.5;  // negative: attack off, no gain reduction
  double release = 0.5;
  int ratio = 0;  // 0 4:1, 1 8:1, 2 12:1, 3 20:1, 4 all buttons, 5 variable
  double varRatio = 0;
  bool hpfOn = false;
  double hpfPos = 0;
  int taper = 0;     // 0 log 15 %, 1 log 10 %, 2 linear
  bool key = false;  // the detector amplifier takes the key input instead of the stage's signal
};

// Fraction of a potentiometer's resistance below the wiper for position x.
using law::taper;

// Two halves of a potentiometer of value r with wiper fraction t, each at least 1 ohm.
struct PotHalves {
  double upper;  // end a to wiper
  double lower;  // wiper to end b
};
PotHalves potHalves(double r, double t);

// Resistance R of the sidechain high-pass for corner position pos; the section uses R and 2R.
double hpfResistance(const Parts &p, double pos);

}  // namespace u76
