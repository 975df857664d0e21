Include "includes/../includes/parent_target.vs"
