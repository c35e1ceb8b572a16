# Edit-script classes under the backend-module name rapidfuzz's tests import.
from vantomir import Editop, Editops, MatchingBlock, Opcode, Opcodes, ScoreAlignment  # noqa: F401
