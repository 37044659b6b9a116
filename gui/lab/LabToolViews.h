#pragma once

// The Lab page with all its tool views.
#include "gui/lab/ChordsView.h"
#include "gui/lab/GeneratorViews.h"
#include "gui/lab/LabPages.h"
#include "gui/lab/MacrosView.h"
#include "gui/lab/MatchView.h"
#include "gui/lab/SampleViews.h"
#include "gui/lab/SearchView.h"
