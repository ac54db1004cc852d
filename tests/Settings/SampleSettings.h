#pragma once

#include <memory>

#include "Settings/Settings.h"

// Settings that differ from round to round in the number of linesets and in every value,
// shared by the tests and the helper program that saves them from another process.
std::shared_ptr<Quorvel::Settings> sampleSettings(int round);
