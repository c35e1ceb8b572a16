from vantomir.distance.LCSseq import *  # noqa: F401,F403
