// Everything the shared sign-in library offers.
#pragma once

#include "shared_signin/config.h"
#include "shared_signin/directory.h"
#include "shared_signin/lock.h"
#include "shared_signin/net.h"
#include "shared_signin/record.h"
#include "shared_signin/url.h"
#include "shared_signin/vault.h"
