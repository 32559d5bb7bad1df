#include "adodb.h"
