#pragma once

// Where the auxiliary audio models live: the per-user models folder and nowhere else.

#include "Brenvale/asr/per_user_models_root.hpp"
