#pragma once

// Shorthands shared by the factory recipes, and the recipes of each category in library order.

#include "factory/FactoryLibrary.h"
#include "factory/PatchKit.h"

namespace nemra::recipes
{

constexpr int A = 0, B = 1, C = 2;
constexpr int kFilter1 = 0, kFilter2 = 1;
constexpr int kEnv2 = 1, kEnv3 = 2, kEnv4 = 3;
constexpr ModSource env2 = 2, env3 = 3, env4 = 4;
constexpr bool bipolar = true, unipolar = false, retrigger = true, freeRunning = false;

inline ParamTarget noiseParam (const char* id) { return paramTarget (ModuleType::noise, 0, id); }

/** The notes of a chord, all starting on the beat and held for one beat. */
std::vector<SeqNote> chordNotes (std::initializer_list<int> notes);

// One function per category, each appending its presets in library order.
void addArpPresets (FactoryLibrary&);
void addBassPresets (FactoryLibrary&);
void addBellPresets (FactoryLibrary&);
void addBrassPresets (FactoryLibrary&);
void addChordPresets (FactoryLibrary&);
void addDrumPresets (FactoryLibrary&);
void addDrumkitPresets (FactoryLibrary&);
void addElectricPianoPresets (FactoryLibrary&);
void addGuitarPresets (FactoryLibrary&);
void addHitPresets (FactoryLibrary&);
void addHooverPresets (FactoryLibrary&);
void addInstrumentPresets (FactoryLibrary&);
void addKeyboardPresets (FactoryLibrary&);
void addLeadPresets (FactoryLibrary&);
void addLoopPresets (FactoryLibrary&);
void addMalletPresets (FactoryLibrary&);
void addOrchestralPresets (FactoryLibrary&);
void addOrganPresets (FactoryLibrary&);
void addPadPresets (FactoryLibrary&);
void addPianoPresets (FactoryLibrary&);
void addPluckPresets (FactoryLibrary&);
void addSeqPresets (FactoryLibrary&);
void addSfxPresets (FactoryLibrary&);
void addSoundscapePresets (FactoryLibrary&);
void addStringPresets (FactoryLibrary&);
void addSynthPresets (FactoryLibrary&);
void addTemplatePresets (FactoryLibrary&);
void addVoxPresets (FactoryLibrary&);
void addWoodwindPresets (FactoryLibrary&);

} // namespace nemra::recipes
