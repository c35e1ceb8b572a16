from vantomir.utils import *  # noqa: F401,F403
from vantomir.utils import __all__  # noqa: F401
