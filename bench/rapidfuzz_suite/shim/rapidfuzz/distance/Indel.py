from vantomir.distance.Indel import *  # noqa: F401,F403
