from vantomir.distance.Postfix import *  # noqa: F401,F403
