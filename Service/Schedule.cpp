/*
 * Defines the schedule base's virtual destructor out of line.
 */
#include "Service/Schedule.h"

Schedule::~Schedule() = default;
