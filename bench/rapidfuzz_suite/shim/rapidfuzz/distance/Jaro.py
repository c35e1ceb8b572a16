from vantomir.distance.Jaro import *  # noqa: F401,F403
