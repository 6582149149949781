"""Ctrl-C stops a long risk assessment, although it keeps the interpreter lock."""

from tests.frame.test_interrupt import interrupt_script, run_and_interrupt

# 2000 users who all visit the same 60 places: each of the target's C(60, 6)
# = 5 * 10**7 instances is held by every user, so matching takes far longer
# than the 60 s the helper waits for an answer.
SHARED_PLACES = (
    "core.privacy_assess_risk(pa.array(np.zeros(120_000)), pa.array(np.zeros(120_000)),"
    " pa.array(np.arange(1, 2001, dtype=np.uint64) * 60), pa.array(np.zeros(1, dtype=np.uint64)), 'location', 6,"
    " location_ids=pa.array(np.tile(np.arange(60, dtype=np.uint64), 2000)))"
)


def test_ctrl_c_stops_the_matching():
    lines = run_and_interrupt(interrupt_script(SHARED_PLACES))
    assert lines == ["ready", "interrupted", "waiting", "interrupted again"]
