#pragma once
// The Gemini bridge: the only part of the program that talks to the Gemini API, with the user's own key.
#include "core/http.h"

// Loads settings.json and adds /api/settings, /api/gemini/test, /api/gemini/probe, /api/gemini/generate,
// /api/gemini/vision and /api/gemini/image.
void registerGemini(Router& r);
