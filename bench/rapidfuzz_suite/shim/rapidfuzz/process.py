from vantomir.process import *  # noqa: F401,F403
from vantomir.process import __all__  # noqa: F401
