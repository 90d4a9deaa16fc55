/*
 * Hands out the single program-wide Variables, built on first use.
 */
#include "core/settings/variables.h"

namespace zumbex {

Variables &variables()
{
    static Variables instance;
    return instance;
}

} // namespace zumbex
