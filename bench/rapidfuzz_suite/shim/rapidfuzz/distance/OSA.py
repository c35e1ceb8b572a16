from vantomir.distance.OSA import *  # noqa: F401,F403
