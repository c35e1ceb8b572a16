from vantomir.fuzz import *  # noqa: F401,F403
from vantomir.fuzz import __all__  # noqa: F401
