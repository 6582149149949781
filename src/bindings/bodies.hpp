// Declarations of every built function body, one header per domain.
#pragma once
