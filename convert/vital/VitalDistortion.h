#pragma once

namespace nemra
{

struct VitalImport;

/** How an own Distortion plays Vital's distortion. */
struct OwnDistortionForVital
{
    int mode = 1;       // own mode
    double drive = 0.0; // own drive 0..100
    double level = 0.5; // own level at full mix
};

/** Vital's distortion of a type and a drive in dB, the own rack level of Vital's full scale given:
    see the law in VitalDistortion.cpp. */
OwnDistortionForVital ownDistortionForVital (int type, double drive, double fullScale);

/** The inverse of ownDistortionForVital: Vital's type and drive (-30..30) for an own mode, drive
    and full-mix level. A mode Vital lacks plays as the soft clip. */
struct VitalDistortionForOwn
{
    int type = 0;
    double drive = 0.0;
};
VitalDistortionForOwn vitalDistortionForOwn (int mode, double drive, double level, double fullScale);

/** Own rack level of Vital's full scale: Vital plays its effects before its volume, the own rack
    before 4 times the main volume; an even volume gives 0.354. */
double vitalFullScaleInRack (double vitalVolumeSetting, double ownMainVolume) noexcept;

/** The same for an import, once its main volume is set. */
double vitalFullScaleInRack (const VitalImport& im);

/** Vital's wet gain (over its distortion's own) that plays an own mode's wet at its full-mix
    level: the own Tube tops out at its ceiling (0.293) times 4 level², where Vital's soft clip
    tops out at its full scale, with the same slope below the knee; 1 for the other modes. */
double vitalDistortionWetGain (int mode, double level, double fullScale);

/** The own level that plays Vital's distortion at a partial mix. Vital mixes the untouched dry
    signal with the distorted one linearly; the own effect scales dry and wet alike by its level,
    which `wetLevel` sets for the wet path alone (the level at full mix). */
double distortionLevelAtMix (int mode, double drive, double mix, double wetLevel);

/** The inverse of distortionLevelAtMix: the full-mix level of a unit playing at `level`. */
double distortionWetLevel (int mode, double drive, double mix, double level);

} // namespace nemra
