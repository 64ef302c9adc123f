#include "input/backend.hpp"
